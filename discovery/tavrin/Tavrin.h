#pragma once
// Tavrin: finds the maker's print servers on the local network and sets a
// print server's IP address, mask and gateway with a request signed by its
// password. Twelve C entry points; results are the small integers below.
//
// Threads: a search runs on the library's own thread and calls the search
// callback there. GetServerAttributes and SetServerAttributes block their
// caller until their exchange ends (at most about 15 seconds); calls of the
// same operation take turns.

#include <cstdint>

#define TAVRIN_EXPORT __attribute__((visibility("default")))

extern "C" {

// One print server as the library reports it.
struct SrvAttr {
    char serialNumber[13];  // 12 hexadecimal digits, no dots
    char ipAddress[16];
    char subnetMask[16];
    char gateway[16];
    std::int32_t addressMode;  // 2 or 1
    char16_t* type;            // "TYPE"
    std::int32_t typeSize;
    char16_t* swRevision;      // "SWREVISION"
    std::int32_t swRevisionSize;
    char16_t* productName;     // "PRODUCTNAME"
    std::int32_t productNameSize;
    char16_t* name;            // "PS NAME" or "SMB NAME"
    std::int32_t nameSize;
    std::int32_t reserved;     // 1 in records from the library
    std::int32_t flagsMode;    // 0, 1 or 2
};
static_assert(sizeof(void*) != 8 || sizeof(SrvAttr) == 144, "SrvAttr crosses the library boundary");

// Called on the search thread once per print server found, and once more
// with an empty record when the search ends by time; the result is ignored.
// The record's texts live only during the call.
typedef int (*TavrinSearchCallback)(SrvAttr record);

enum {
    TAVRIN_OK = 0,
    TAVRIN_CORE_OPEN_FAILED = 1,
    TAVRIN_NO_SEARCH = -1,
    TAVRIN_REFUSED = -2,
    TAVRIN_NO_ANSWER = -3,
    TAVRIN_RESULT_2 = -4,
    TAVRIN_SEARCH_RUNS = -5,
    TAVRIN_FIELD_TOO_SMALL = -6,
    TAVRIN_NOT_INITIALISED = -7,
    TAVRIN_NO_MEMORY = -8,
    TAVRIN_BAD_ADDRESS = -9,
    TAVRIN_BAD_SERIAL = -10,
    TAVRIN_BUSY = -11,
};

TAVRIN_EXPORT int InitDLL(int flags);
TAVRIN_EXPORT void UnInitDLL();
TAVRIN_EXPORT int StartSearch(int typeMask, TavrinSearchCallback callback);
TAVRIN_EXPORT int SearchesRunning();
TAVRIN_EXPORT int StopSearch(int unused);
TAVRIN_EXPORT int GetServerAttributes(SrvAttr* record);
TAVRIN_EXPORT int SetServerAttributes(const char16_t* password, const char* serialNumber, const char* ipAddress,
                                      const char* subnetMask, const char* gateway, int mode);
TAVRIN_EXPORT void AllocSrvAttrStrings(SrvAttr* record, int units);
TAVRIN_EXPORT void FreeSrvAttrStrings(SrvAttr* record);
TAVRIN_EXPORT int EnableLogging(std::uint16_t level, const char* path);
TAVRIN_EXPORT int IsIPFormatValid(const char* text, int allowEmpty);
TAVRIN_EXPORT int IsSerialNumberFormatValid(const char* text);

}  // extern "C"
