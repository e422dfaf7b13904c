// vpedal-umockdev: runs a command with the virtual pedal behind the kernel's
// USB interface as umockdev emulates it, so the command's real, unmodified
// libusb-1.0 drives the pedal core through usbfs ioctls.
//
//   vpedal-umockdev [--] COMMAND [ARGS...]
//
// The pedal is configured by the same VPEDAL_* variables as the libusb facade.

#include "controlserver.h"
#include "umockpedal.h"

#include <umockdev.h>

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

#ifndef VPEDAL_PRELOAD_PREFIX
#define VPEDAL_PRELOAD_PREFIX ""
#endif

constexpr const char* kPreload = "libumockdev-preload.so.0";
// Exit status when this machine cannot emulate the node (CTest's skip code).
constexpr int kSkipped = 77;

volatile sig_atomic_t g_child = 0;

void forwardSignal(int sig)
{
    if (g_child > 0)
        ::kill(pid_t(g_child), sig);
}

bool underPreload()
{
    const char* p = std::getenv("LD_PRELOAD");
    return p && std::strstr(p, kPreload);
}

// libudev and the uevent sender resolve the testbed's /sys only through the
// preload, so the launcher runs under it as the command does. A sanitizer
// runtime has to stay first in the list.
[[noreturn]] void reexecUnderPreload(char** argv)
{
    std::string preload = std::string(VPEDAL_PRELOAD_PREFIX) + kPreload;
    if (const char* old = std::getenv("LD_PRELOAD"); old && *old)
        preload += std::string(":") + old;
    setenv("LD_PRELOAD", preload.c_str(), 1);
    // GSlice passes blocks between umockdev's worker and our threads under
    // GLib's own futex locks, which ThreadSanitizer cannot see; malloc it can.
    setenv("G_SLICE", "always-malloc", 0);
    execv("/proc/self/exe", argv);
    std::fprintf(stderr, "vpedal-umockdev: cannot re-run under %s: %s\n", kPreload, std::strerror(errno));
    std::exit(127);
}

// Root opens any file whatever its mode. The command runs without the two
// capabilities that allow that, so the node's mode decides for it as for a
// desktop user (VPEDAL_ACCESS=deny). Bounding and inheritable sets are per
// thread: only this thread, which spawns the command, gives them up.
void dropFileModeOverride()
{
    __user_cap_header_struct header { _LINUX_CAPABILITY_VERSION_3, 0 };
    __user_cap_data_struct caps[2] {};
    if (syscall(SYS_capget, &header, caps) != 0)
        return;
    for (int cap : { CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH }) {
        if (prctl(PR_CAPBSET_READ, cap, 0, 0, 0) == 1 && prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0
            && getuid() == 0)
            std::fprintf(stderr,
                "vpedal-umockdev: cannot drop capability %d for the command: %s; "
                "VPEDAL_ACCESS=deny will not refuse it\n",
                cap, std::strerror(errno));
        caps[cap / 32].inheritable &= ~(1u << (cap % 32));
    }
    syscall(SYS_capset, &header, caps);
}

// Runs the command with the signals of a terminal passed on; its exit status.
int runCommand(char** args)
{
    std::signal(SIGINT, forwardSignal);
    std::signal(SIGTERM, forwardSignal);
    dropFileModeOverride();
    pid_t child = 0;
    if (int rc = posix_spawnp(&child, args[0], nullptr, nullptr, args, environ); rc != 0) {
        std::fprintf(stderr, "vpedal-umockdev: cannot run %s: %s\n", args[0], std::strerror(rc));
        return 127;
    }
    g_child = child;
    int ws = 0;
    while (waitpid(child, &ws, 0) < 0 && errno == EINTR) { }
    g_child = 0;
    return WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
}

} // namespace

int main(int argc, char** argv)
{
    int first = 1;
    if (first < argc && std::strcmp(argv[first], "--") == 0)
        ++first;
    if (first >= argc || std::strcmp(argv[first], "--help") == 0) {
        std::fprintf(stderr,
            "usage: vpedal-umockdev [--] COMMAND [ARGS...]\n"
            "Runs COMMAND with the virtual pedal on an emulated usbfs node (umockdev).\n");
        return first >= argc ? 2 : 0;
    }
    if (!underPreload())
        reexecUnderPreload(argv);

    UMockdevTestbed* testbed = umockdev_testbed_new();
    if (!testbed) {
        std::fprintf(stderr, "vpedal-umockdev: cannot create the umockdev testbed\n");
        return 127;
    }
    int status = 127;
    auto pedal = std::make_unique<UmockPedal>(testbed);
    std::string error;
    bool unusable = false;
    vpedal::ControlServer control;
    const char* controlPath = std::getenv("VPEDAL_CONTROL");
    auto commands = [&pedal](const std::string& c, std::string* reply) { return pedal->control(c, reply); };
    if (!pedal->start(&error, &unusable)) {
        std::fprintf(stderr, "vpedal-umockdev: %s%s\n", error.c_str(), unusable ? "; skipped" : "");
        status = unusable ? kSkipped : 2;
    } else if (controlPath && *controlPath && !control.start(controlPath, commands, &error)) {
        std::fprintf(stderr, "vpedal-umockdev: %s\n", error.c_str());
    } else {
        status = runCommand(argv + first);
    }
    control.stop();
    pedal->stop();
    if (pedal->violationCount() > 0) {
        std::string list;
        pedal->control("violations", &list);
        std::fprintf(stderr, "vpedal-umockdev: the pedal logged violations: %s\n", list.c_str());
    }
    // The testbed goes first: its worker thread may still hold a client that
    // routes into the devices.
    g_object_unref(testbed);
    pedal.reset();
    return status;
}
