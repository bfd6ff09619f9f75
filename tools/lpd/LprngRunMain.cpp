// lprng-run CONFIG PROGRAM [ARGS...]
//
// Runs an LPRng program (lpd, lpr) with the lpd.conf CONFIG instead of the
// system's /etc/lprng/lpd.conf: LPRng reads its configuration only from
// that fixed path when it runs as root, so the file is bound over it in a
// mount namespace of this process alone. Nothing outside the process sees
// the change. Needs root (CAP_SYS_ADMIN).

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kSystemConfig = "/etc/lprng/lpd.conf";

int Fail(const char* what) {
    std::fprintf(stderr, "lprng-run: %s: %s\n", what, std::strerror(errno));
    return 126;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: lprng-run CONFIG PROGRAM [ARGS...]\n");
        return 2;
    }
    if (::unshare(CLONE_NEWNS) != 0) return Fail("unshare");
    // Mounts made here must not travel back into the parent's namespace.
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return Fail("private mounts");
    if (::mount(argv[1], kSystemConfig, nullptr, MS_BIND, nullptr) != 0) return Fail("bind lpd.conf");
    ::execv(argv[2], argv + 2);
    return Fail("exec");
}
