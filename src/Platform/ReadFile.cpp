#include "Platform/ReadFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace kr {

std::expected<std::string, std::string> readWholeFile(const std::filesystem::path& path) {
    auto failure = [&] {
        return std::unexpected("cannot read " + path.string() + ": " + std::strerror(errno));
    };
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return failure();
    std::string contents;
    char chunk[16384];
    for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            auto error = failure();
            ::close(fd);
            return error;
        }
        contents.append(chunk, static_cast<size_t>(n));
    }
    ::close(fd);
    return contents;
}

} // namespace kr
