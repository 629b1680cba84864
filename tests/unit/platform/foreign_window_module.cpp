// A window back end module from "another build": it exports the entry point but, as a
// module built against a different window interface does, answers no fingerprint.
extern "C" __attribute__((visibility("default"))) const void* korvel_sdl_module_entry(
    const char* /*interface_fingerprint*/) {
    return nullptr;
}
