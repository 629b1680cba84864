/* libkrvinet2: FTP and HTTP access behind a small C export table.
 *
 * One root, one connection, one open remote file or HTTP request and one FTP listing at a
 * time, plus the last error code and text. Strings marked "counted" are a length byte
 * followed by up to 255 characters (Windows-1252); the others are zero-terminated. The
 * library copies what it keeps. Callers bind by name (dlsym) or through the ordinal
 * table KrvInet_Ordinals.
 *
 * Every call is synchronous and the state is global without locks: one thread at a time
 * may use the library. The one exception is INET_SetAbort, which any thread may call to
 * cancel the transfer another thread is waiting in. */
#ifndef KORVEL_INETLIB_KRVINET2_H
#define KORVEL_INETLIB_KRVINET2_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Services and protocol numbers. */
#define KRVINET_LOCAL 0
#define KRVINET_FTP 1
#define KRVINET_GOPHER 2
#define KRVINET_HTTP 3

/* INET_FTPOpenFile access. */
#define KRVINET_GENERIC_READ 0x80000000u
#define KRVINET_GENERIC_WRITE 0x40000000u

/* Error numbers the callers rely on. */
#define KRVINET_ERR_TIMEOUT 12002
#define KRVINET_ERR_EXTENDED 12003
#define KRVINET_ERR_INTERNAL 12004
#define KRVINET_ERR_INVALID_URL 12005
#define KRVINET_ERR_NAME_NOT_RESOLVED 12007
#define KRVINET_ERR_LOGIN_FAILURE 12014
#define KRVINET_ERR_CANCELLED 12017
#define KRVINET_ERR_CANNOT_CONNECT 12029
#define KRVINET_ERR_CONNECTION_ABORTED 12030
#define KRVINET_ERR_CONNECTION_RESET 12031
#define KRVINET_ERR_INVALID_CA 12045
#define KRVINET_ERR_INVALID_SERVER_RESPONSE 12152
#define KRVINET_ERR_SECURITY_CHANNEL 12157

int32_t INET_OPEN(const char* agent, int32_t access_type, const char* proxy,
                  const char* proxy_bypass, int32_t flags);
int32_t INET_CLOSE(void);
int32_t INET_AttemptConnect(void);
int32_t INET_CONNECT(const char* server, const char* user, const char* password, int32_t service);
int32_t INET_DISCONNECT(void);
int32_t INET_FileExists(const char* name);
int32_t INET_FTPOpenFile(const char* name, uint32_t access);
int32_t INET_ReadFile(void* buffer, int32_t bytes_to_read, int32_t* bytes_read);
int32_t INET_WriteFile(const void* buffer, int32_t bytes_to_write);
int32_t INET_GetFile(const char* remote, const char* local, uint8_t overwrite);
int32_t INET_PutFile(const char* local, const char* remote);
int32_t INET_DeleteFile(const uint8_t* name);
int32_t INET_RenameFile(const uint8_t* old_name, const uint8_t* new_name);
int32_t INET_SetFilePointer(int32_t distance, int32_t move_method);
int32_t INET_CloseFile(void);
int32_t INET_CreateDirectory(const uint8_t* name);
int32_t INET_RemoveDirectory(const uint8_t* name);
int32_t INET_SetCurrentDirectory(const uint8_t* name);
int32_t INET_GetCurrentDirectory(uint8_t* out, int32_t ignored);
int32_t INET_GETERRORTEXT(uint8_t* out, int32_t max_length);
int32_t INET_HTTP_OpenRequest(const char* object);
int32_t INET_HTTP_AddRequestHeaders(void);
int32_t INET_HTTP_SendRequest(void);
int32_t INET_HTTP_QueryInfo(void);
int32_t INET_HTTP_SetCookie(const uint8_t* url, const uint8_t* ignored, const uint8_t* data);
int32_t INET_HTTP_GetCookie(const uint8_t* url, const uint8_t* ignored, uint8_t* out);
int32_t INET_FileSize(void);
int32_t INET_GetError(uint8_t show);
int32_t INET_COPYFILE(const uint8_t* source, const uint8_t* target, int32_t overwrite,
                      int32_t source_protocol, int32_t target_protocol);
int32_t ReadDir_Init(void);
int32_t ReadDir_Read(const uint8_t* path, const uint8_t* masks, int32_t flags);
int32_t ReadDir_Close(void);
int32_t ReadDir_GetFile(uint8_t* out, int32_t max_length);
int32_t ReadDir_GetSortedFile(uint8_t* out, int32_t max_length);
int32_t INET_SetTimeout(int32_t milliseconds);

/* Additions of this library (ordinals from 40 on). */
/* Sets (non-zero) or clears the cancel request: while set, every transfer ends at once
 * with KRVINET_ERR_CANCELLED. Safe from any thread. */
int32_t INET_SetAbort(int32_t on);
/* Where INET_GetError with show set sends the error text; without one it goes to
 * standard error as "[MessageBox] <title>: <text>". */
typedef void (*KrvInetMessageBox)(const char* title, const char* text);
int32_t INET_SetMessageBox(KrvInetMessageBox show);

/* The ordinal table: entry i holds the export with ordinal i (null where none is
 * assigned), so a caller can still bind by ordinal. */
#define KRVINET_ORDINALS 42
typedef struct KrvInetOrdinal {
    const char* name;
    void* address;
} KrvInetOrdinal;
extern const KrvInetOrdinal KrvInet_Ordinals[KRVINET_ORDINALS];
/* The library's version as major * 10000 + minor * 100 + patch. */
int32_t KrvInet_Version(void);

#ifdef __cplusplus
}
#endif

#endif
