#include "Platform/Paths.h"

#include <cstdio>

int main() {
    std::printf("Korvalin %s: live tape looper.\n", KORVALIN_VERSION);
    std::printf("This build has the platform core only; the audio engine and the windows are not "
                "built yet.\n");
    std::printf("Support folder: %s\n", kr::paths::supportDirectory().c_str());
    return 0;
}
