#!/usr/bin/env python3
"""Movies end to end: ffmpeg makes small movies (palette AVI, MJPEG with PCM sound,
Cinepak with ADPCM sound, MS-RLE and MPEG-4 where the encoders exist, files cut short),
the programs beside this script play them headless, and the screenshots taken at chosen
virtual moments are compared with the frames ffmpeg itself decodes from the same files;
the captured sound and the programs' reports are checked too.

Usage: movie_test.py KORVELC KOR4PLAY
"""
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from run_program_test import measure, read_bmp, read_capture  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
WHITE = 0xFFFFFF


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", *args], check=True)


def encoders():
    out = subprocess.run(["ffmpeg", "-hide_banner", "-encoders"], capture_output=True,
                         text=True).stdout
    return {line.split()[1] for line in out.splitlines()
            if len(line.split()) > 1 and len(line.split()[0]) == 6}


def make_fixtures(d, have):
    src = lambda size, seconds: ["-f", "lavfi", "-i",
                                 f"testsrc=size={size}:rate=10:duration={seconds}"]
    tone = ["-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=22050:duration=2"]
    ffmpeg(*src("64x48", 2), "-vf", "format=pal8", "-c:v", "rawvideo", f"{d}/PAL8.AVI")
    ffmpeg(*src("64x32", 1), "-vf", "format=pal8", "-c:v", "rawvideo", f"{d}/WIDE.AVI")
    ffmpeg(*src("64x48", 2), *tone, "-c:v", "mjpeg", "-q:v", "2", "-c:a", "pcm_s16le",
           "-shortest", f"{d}/MJPEG.AVI")
    movies = ["MJPEG.AVI"]
    if "cinepak" in have and "adpcm_ms" in have:
        ffmpeg(*src("64x48", 2), *tone, "-c:v", "cinepak", "-c:a", "adpcm_ms", "-shortest",
               f"{d}/CINEPAK.AVI")
        movies.append("CINEPAK.AVI")
    if "msrle" in have:
        ffmpeg(*src("64x48", 2), *tone, "-vf", "format=pal8", "-c:v", "msrle", "-c:a",
               "pcm_u8", "-shortest", f"{d}/MSRLE.AVI")
        movies.append("MSRLE.AVI")
    if "mpeg4" in have and "aac" in have:
        ffmpeg(*src("64x48", 2), *tone, "-c:v", "mpeg4", "-q:v", "2", "-c:a", "aac",
               "-shortest", f"{d}/CLIP.MP4")
        movies.append("CLIP.MP4")
    ffmpeg("-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=22050:duration=0.3",
           "-c:a", "pcm_s16le", f"{d}/TONE.WAV")
    data = open(f"{d}/PAL8.AVI", "rb").read()
    open(f"{d}/HEADER.AVI", "wb").write(data[:2000])
    open(f"{d}/HALF.AVI", "wb").write(data[:len(data) // 2])
    return movies


def expected_frame(d, movie, n, scale=None):
    """Frame n of the movie as ffmpeg decodes it (scaled as the player scales)."""
    out = f"{d}/expect-{movie}-{n}-{scale}.bmp"
    vf = f"select=eq(n\\,{n})"
    if scale:
        vf += f",scale={scale}:flags=bilinear"
    ffmpeg("-i", f"{d}/{movie}", "-vf", vf, "-frames:v", "1", "-pix_fmt", "bgr24", out)
    return read_bmp(out)


def nearest_index_color(palette_rgb, rgb):
    """The colour the 256-colour display shows for rgb: 5-bit levels, nearest entry."""
    r5, g5, b5 = (rgb >> 19) & 31, (rgb >> 11) & 31, (rgb >> 3) & 31
    r, g, b = r5 * 255 // 31, g5 * 255 // 31, b5 * 255 // 31
    best, best_d = 0, None
    for c in palette_rgb:
        dist = (((c >> 16) & 255) - r) ** 2 + (((c >> 8) & 255) - g) ** 2 + ((c & 255) - b) ** 2
        if best_d is None or dist < best_d:
            best, best_d = c, dist
            if dist == 0:
                break
    return best


def compare(shot_path, frame, x0, y0, tolerance, problems, what, palette=None):
    """The screenshot's area at (x0, y0) against the frame: exact (tolerance 0) or by
    mean channel difference."""
    _, _, shot = read_bmp(shot_path)
    w, h, ref = frame
    total = worst = 0
    for y in range(h):
        for x in range(w):
            want = ref(x, y)
            if palette is not None:
                want = nearest_index_color(palette, want)
            got = shot(x0 + x, y0 + y)
            d = max(abs(((got >> s) & 255) - ((want >> s) & 255)) for s in (0, 8, 16))
            total += d
            worst = max(worst, d)
    mean = total / (w * h)
    if (tolerance == 0 and worst != 0) or (tolerance and mean > tolerance):
        problems.append(f"{what}: differs from ffmpeg's frame (mean {mean:.2f}, max {worst})")


def bmp_palette(path):
    data = open(path, "rb").read()
    offset = int.from_bytes(data[10:14], "little")
    header = int.from_bytes(data[14:18], "little")
    raw = data[14 + header:offset]
    return [(raw[i + 2] << 16) | (raw[i + 1] << 8) | raw[i] for i in range(0, len(raw), 4)]


class Runner:
    def __init__(self, korvelc, kor4play, scratch):
        self.korvelc, self.kor4play, self.d = korvelc, kor4play, scratch
        self.problems = []

    def run(self, name, args=(), shots=(), audio=False, options=(), tag=None, window=False,
            events=None):
        tag = tag or name
        subprocess.run([self.korvelc, f"{name}.kvt"], cwd=self.d, check=True,
                       capture_output=True)
        for leftover in ("OUT.TXT",):
            if os.path.exists(f"{self.d}/{leftover}"):
                os.remove(f"{self.d}/{leftover}")
        env = dict(os.environ, KORVEL_HEADLESS="1")
        command = [self.kor4play, "--headless"]
        if window:
            # A real window on a virtual X server, the real clock and SDL's silent sound
            # device: the decoding thread and the sound-led timing end to end.
            env = {k: v for k, v in os.environ.items() if k != "KORVEL_HEADLESS"}
            env.update(SDL_VIDEODRIVER="x11", SDL_AUDIODRIVER="dummy",
                       ASAN_OPTIONS="detect_leaks=0")
            command = [shutil.which("xvfb-run"), "-a", "-s", "-screen 0 1024x768x24",
                       self.kor4play]
        command += [f"--screenshot={tag}.bmp", *options]
        if shots:
            command.append("--screenshot-at=" + ",".join(str(s) for s in shots))
        if audio:
            command.append(f"--audio-out={tag}.wav")
        if events:
            command.append(f"--events={events}")
        command += [f"{name}.kv4", *args]
        r = subprocess.run(command, cwd=self.d, capture_output=True, text=True,
                           encoding="cp1252", timeout=120, env=env)
        report = []
        if os.path.exists(f"{self.d}/OUT.TXT"):
            report = open(f"{self.d}/OUT.TXT", encoding="cp1252").read().splitlines()
        return r.returncode, [l.rstrip() for l in r.stderr.splitlines()], report

    def expect(self, what, got, want):
        if got != want:
            self.problems.append(f"{what}: {got!r}, expected {want!r}")

    def shot(self, tag, ms):
        return f"{self.d}/{tag}-{ms}.bmp"

    def audio(self, tag, start, end, hz=None):
        samples, rate = read_capture(f"{self.d}/{tag}.wav")
        part = samples[start * rate // 1000:end * rate // 1000]
        rises, _, peak = measure(part)
        if hz is None:
            if peak >= 0.001:
                self.problems.append(f"{tag}: sound at {start}-{end} ms (peak {peak:.3f})")
            return
        got = (len(rises) - 1) * rate / (rises[-1] - rises[0]) if len(rises) >= 2 else 0
        if abs(got - hz) > 0.02 * hz:
            self.problems.append(f"{tag}: {got:.1f} Hz at {start}-{end} ms, expected {hz}")


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    if not shutil.which("ffmpeg"):
        print("ffmpeg is not installed: skipped")
        return 77
    korvelc, kor4play = (os.path.abspath(p) for p in sys.argv[1:3])
    with tempfile.TemporaryDirectory(prefix="korvel-movie-") as d:
        for f in os.listdir(HERE):
            if f.endswith(".kvt"):
                shutil.copy(os.path.join(HERE, f), d)
        movies = make_fixtures(d, encoders())
        t = Runner(korvelc, kor4play, d)

        # Playing while the program waits, frame-exact at chosen moments.
        rc, err, out = t.run("play", shots=(250, 1050))
        t.expect("play: exit", (rc, err), (0, []))
        t.expect("play: report", out,
                 ["0 0 0", "64 48 20 10000 64 48 0", "20 0 20", "0 64 20"])
        compare(t.shot("play", 250), expected_frame(d, "PAL8.AVI", 2), 10, 20, 0,
                t.problems, "play at 250 ms")
        compare(t.shot("play", 1050), expected_frame(d, "PAL8.AVI", 10), 10, 20, 0,
                t.problems, "play at 1050 ms")
        compare(f"{d}/play.bmp", expected_frame(d, "PAL8.AVI", 19), 10, 20, 0, t.problems,
                "play: last frame stays")
        # The same on the 256-colour display: every pixel the nearest screen colour.
        rc, err, out = t.run("play", shots=(1050,), options=("--display=800x600x8",),
                             tag="play8")
        t.expect("play8: exit", (rc, err), (0, []))
        compare(t.shot("play8", 1050), expected_frame(d, "PAL8.AVI", 10), 10, 20, 0,
                t.problems, "play8 at 1050 ms", palette=bmp_palette(t.shot("play8", 1050)))

        if shutil.which("xvfb-run"):
            rc, err, out = t.run("play", window=True, tag="play-window")
            t.expect("play-window: exit", (rc, err), (0, []))
            t.expect("play-window: report", out[:2] + out[3:], ["0 0 0", "64 48 20 10000 64 48 0",
                                                                "0 64 20"])
            t.expect("play-window: waited", out[2:3] and out[2] in ("20 0 20", "21 0 20"), True)
            compare(f"{d}/play-window.bmp", expected_frame(d, "PAL8.AVI", 19), 10, 20, 0,
                    t.problems, "play-window: last frame stays")
            rc, err, out = t.run("sound", args=("MJPEG.AVI",), window=True, tag="sound-window")
            t.expect("sound-window: exit", (rc, err), (0, []))

        rc, err, out = t.run("seek", shots=(150, 350, 450, 550, 640))
        t.expect("seek: exit", (rc, err), (0, []))
        t.expect("seek: report", out, ["1", "0 8", "5", "1", "20", "0"])
        for ms, n in ((150, 6), (350, 5), (450, 1), (550, 19), (640, 0)):
            compare(t.shot("seek", ms), expected_frame(d, "PAL8.AVI", n), 0, 0, 0, t.problems,
                    f"seek at {ms} ms")

        rc, err, out = t.run("modes", shots=(550,))
        t.expect("modes: exit", (rc, err), (0, []))
        t.expect("modes: report", out, ["640 320", "128 64", "128 64", "640 480"])
        _, _, shot = read_bmp(t.shot("modes", 550))
        t.expect("modes: above the movie", (shot(320, 0), shot(320, 79)), (WHITE, WHITE))
        compare(t.shot("modes", 550), expected_frame(d, "WIDE.AVI", 5, "640:320"), 0, 80, 6,
                t.problems, "mode 3 at 550 ms")

        # The wait served the timer and ended with the key at 550 ms; the movie went on.
        # The activation at 650 ms repaints the window from the restore buffer (white)
        # and the movie's picture is drawn again over it at once.
        shutil.copy(os.path.join(HERE, "waiting.events"), d)
        rc, err, out = t.run("waiting", shots=(655,), events="waiting.events")
        t.expect("waiting: exit", (rc, err), (0, []))
        t.expect("waiting: report", out, ["6 5 1", "0"])
        compare(t.shot("waiting", 655), expected_frame(d, "PAL8.AVI", 6), 10, 20, 0,
                t.problems, "waiting: picture after the repaint")

        rc, err, out = t.run("fullscreen", shots=(550,))
        t.expect("fullscreen: exit", (rc, err), (0, []))
        t.expect("fullscreen: report", out, ["0"])
        _, _, shot = read_bmp(t.shot("fullscreen", 550))
        t.expect("fullscreen: black above and below", (shot(320, 40), shot(320, 440)), (0, 0))
        compare(t.shot("fullscreen", 550), expected_frame(d, "WIDE.AVI", 5, "640:320"), 0, 80,
                6, t.problems, "fullscreen at 550 ms")
        _, _, final = read_bmp(f"{d}/fullscreen.bmp")
        t.expect("fullscreen: restored", (final(320, 40), final(320, 240), final(630, 470)),
                 (0, 0, 0))

        for movie in movies:
            tag = "sound-" + movie.replace(".", "-")
            rc, err, out = t.run("sound", args=(movie,), shots=(550,), audio=True, tag=tag)
            t.expect(f"{tag}: exit", (rc, err), (0, []))
            compare(t.shot(tag, 550), expected_frame(d, movie, 5), 0, 0, 6, t.problems,
                    f"{tag} at 550 ms")
            t.audio(tag, 100, 1900, hz=1000)
            t.audio(tag, 2100, 3900)
            _, _, final = read_bmp(f"{d}/{tag}.bmp")
            t.expect(f"{tag}: restored from buffer 0", (final(10, 10), final(100, 100)),
                     (0, WHITE))

        rc, err, out = t.run("errors")
        t.expect("errors: exit", rc, 253)
        t.expect("errors: messages", err, [
            "[MessageBox]  Video for Windows : Cannot find the file. Make sure the path and "
            "filename are correct.\\n\\nMISSING.AVI",
            "[MessageBox]  Video for Windows : The file cannot be played on this MCI device. "
            "The file may be corrupt, not in the correct format, or no file handler is "
            "available for this format.\\n\\nHEADER.AVI",
            "[MessageBox] Runtime-Error:: AVI not opened.",
        ])
        t.expect("errors: report", out, ["64", "0"])

        rc, err, out = t.run("mci", audio=True)
        t.expect("mci: exit", (rc, err), (0, []))
        t.expect("mci: report", out, [
            "1 0", "20", "2000", "0 0 64 48", "2", "300", "stopped", "playing", "261 0", "263",
            "The driver cannot recognize the command.", "unknown MCI error-code.",
            "263"])
        t.audio("mci", 20, 280, hz=1000)

        for p in t.problems:
            print(p)
        return 1 if t.problems else 0


if __name__ == "__main__":
    sys.exit(main())
