// A parent that ends well and a child that does not (see cmake/sanitize.cmake): run as
//   sanitizer_probe overflow|signed-overflow
// it starts itself as a child with "child-" + the argument, waits for it and
// exits 0 whatever the child did. The child makes the named fault. Only
// scripts/sanitizer-run, which collects the reports of every process, can
// fail such a run, as it must when the service misbehaves under an
// end-to-end test.
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    const std::string what = argc > 1 ? argv[1] : "";
    if (what == "child-overflow") {
        std::vector<int> v(4);
        volatile int* p = v.data();
        return p[4];  // one past the end of the heap block
    }
    if (what == "child-signed-overflow") {
        volatile int big = INT_MAX;
        volatile int sum = big + 1;  // signed overflow
        return sum == 0;
    }
    const std::string arg = "child-" + what;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::execl(argv[0], argv[0], arg.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    if (pid > 0) ::waitpid(pid, &status, 0);
    return 0;
}
