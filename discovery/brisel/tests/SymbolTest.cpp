// Brisel and another SLP library in one process: the program's own calls
// go to the library it linked, and Brisel's caller still reaches Brisel,
// because both libraries bind their names to a version node of their own.

#include <dlfcn.h>

#include <string>

#include <gtest/gtest.h>

extern "C" {
// The rival library, declared the way its users would (RFC 2614 shape).
int SLPOpen(const char* language, int isAsync, void** handle);
int SLPFindSrvs(void* handle, const char* type, const char* scopes, const char* filter,
                int (*callback)(void*, const char*, unsigned short, int, void*), void* cookie);
int RivalCalls();
int CallerFindSrvsWithoutType();
int CallerFindAttrsAsynchronously();
}

namespace {

std::string LibraryOf(void* symbol) {
    Dl_info info{};
    if (dladdr(symbol, &info) == 0 || info.dli_fname == nullptr) return {};
    return info.dli_fname;
}

TEST(BriselSymbols, BothLibrariesKeepTheirOwnSlpFunctions) {
    const int before = RivalCalls();
    void* handle = nullptr;
    EXPECT_EQ(SLPOpen("en", 0, &handle), -77);
    EXPECT_EQ(SLPFindSrvs(handle, "service:printer", "default", "", nullptr, nullptr), -77);
    EXPECT_EQ(RivalCalls(), before + 2);
    EXPECT_NE(LibraryOf(reinterpret_cast<void*>(&SLPOpen)).find("brisel_rival_slp"), std::string::npos);

    EXPECT_EQ(CallerFindSrvsWithoutType(), -22);
    EXPECT_EQ(CallerFindAttrsAsynchronously(), -17);
    EXPECT_EQ(RivalCalls(), before + 2);  // the rival saw none of Brisel's caller's calls

    // Both definitions are loaded, each under its own version.
    void* brisel = dlopen("Brisel.so", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(brisel, nullptr) << dlerror();
    void* briselOpen = dlvsym(brisel, "SLPOpen", "BRISEL_1");
    ASSERT_NE(briselOpen, nullptr);
    EXPECT_NE(briselOpen, reinterpret_cast<void*>(&SLPOpen));
    EXPECT_NE(LibraryOf(briselOpen).find("Brisel.so"), std::string::npos);
    dlclose(brisel);
}

}  // namespace
