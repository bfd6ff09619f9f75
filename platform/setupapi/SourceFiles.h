#pragma once
// Looking for driver files in a folder, as the driver checks need it: the
// path search of one folder, and the setup API's compression information,
// which finds a file as named or in its compressed form, whose name ends
// in "_" (or "$") in place of its last character. Names are matched
// without regard to ASCII case, as a Windows file system would. Any
// thread may call these.

#include "platform/win/Types.h"

inline constexpr UINT FILE_COMPRESSION_NONE = 0;
inline constexpr UINT FILE_COMPRESSION_WINLZA = 1;
inline constexpr UINT FILE_COMPRESSION_MSZIP = 2;

// Looks for `fileName` (plus `extension` when it has none) in `path` only;
// a null `path` is refused here, since nothing should search the system's
// default folders for driver files. Returns the length of the full path
// copied to `buffer` (without the NUL), or, when the buffer is too short,
// the size needed (with the NUL); 0 when not found (ERROR_FILE_NOT_FOUND).
DWORD SearchPathA(LPCSTR path, LPCSTR fileName, LPCSTR extension, DWORD bufferLength, LPSTR buffer,
                  LPSTR* filePart);

// Finds `sourceFileName`, else the name with its last character replaced
// by "_", then by "$". Gives the name found (buffer rules of the setup API:
// null buffer asks for the size), its size, its expanded size and its
// compression (SZDD is WINLZA, a cabinet MSZIP). ERROR_FILE_NOT_FOUND when
// none exists.
BOOL SetupGetFileCompressionInfoExA(LPCSTR sourceFileName, LPSTR actualSourceFileNameBuffer, DWORD bufferLength,
                                    DWORD* requiredBufferLength, DWORD* sourceFileSize, DWORD* targetFileSize,
                                    UINT* compressionType);
