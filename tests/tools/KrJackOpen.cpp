// kr-jack-open: opens a JACK client and closes it again, never starting a
// server; for tests, never installed.
//
//   kr-jack-open           one open
//   kr-jack-open --loop    opens until killed; prints "kr-jack-open: looping"
//                          after the first
//
// Every open goes through libjack's per-user metadata store, also when no
// server runs: a loop killed at a random moment may leave the store's lock
// held, and then a single open waits forever.

#include <cstdio>
#include <jack/jack.h>
#include <string_view>

namespace {

void silent(const char*) {
}

void openAndClose() {
    jack_status_t status{};
    if (jack_client_t* client = jack_client_open("kr-jack-open", JackNoStartServer, &status))
        jack_client_close(client);
}

} // namespace

int main(int argc, char** argv) {
    // A missing server is what this is run against.
    jack_set_error_function(&silent);
    jack_set_info_function(&silent);
    openAndClose();
    if (argc < 2 || std::string_view(argv[1]) != "--loop") return 0;
    std::puts("kr-jack-open: looping");
    std::fflush(stdout);
    for (;;)
        openAndClose();
}
