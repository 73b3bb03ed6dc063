/*
 * Reads the meminfo text to its end, picks two fields out of it line by line and turns their kB
 * counts into bytes. ReadMemInfo drives this: ReadWholeFile hands the text to ParseMemInfo, which
 * passes each wanted value to KilobytesField. sysinfo() is asked only when the text has no
 * MemAvailable. A value that does not parse ends in Malformed, so it raises an exception instead
 * of passing as a plausible figure.
 */
#include "platform/memory_status.h"

#include <fcntl.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace platform {
namespace {

[[noreturn]] void Malformed(std::string_view source, std::string_view field, std::string_view why) {
    throw std::runtime_error(std::string(source) + ": " + std::string(field) + " " +
                             std::string(why));
}

// "   16318480 kB" -> bytes.
std::uint64_t KilobytesField(std::string_view value, std::string_view source,
                             std::string_view field) {
    // from_chars accepts no leading blanks, so the padding after the colon has to be stepped over
    // first.
    const char* first = value.data();
    const char* last = value.data() + value.size();
    while (first != last && (*first == ' ' || *first == '\t')) ++first;
    std::uint64_t kilobytes = 0;
    auto [end, error] = std::from_chars(first, last, kilobytes);
    if (error == std::errc::result_out_of_range) Malformed(source, field, "is too large");
    if (error != std::errc() || end == first) {
        Malformed(source, field, "is not a number: \"" + std::string(value) + "\"");
    }
    std::string_view unit(end, static_cast<size_t>(last - end));
    while (!unit.empty() && (unit.back() == ' ' || unit.back() == '\t' || unit.back() == '\r')) {
        unit.remove_suffix(1);
    }
    // The blank belongs to the comparison: "16318480 kB" passes, "16318480kB" and a bare number do
    // not.
    if (unit != " kB")
        Malformed(source, field, "is not given in kB: \"" + std::string(value) + "\"");
    // Checked before multiplying, because the unsigned product would wrap silently. The largest
    // count that passes is 18014398509481983, which is 2^54 - 1.
    if (kilobytes > std::numeric_limits<std::uint64_t>::max() / 1024) {
        Malformed(source, field, "is too large");
    }
    return kilobytes * 1024;
}

// The whole file; /proc files report size 0, so it is read until the end.
std::string ReadWholeFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error(path + ": cannot be opened: " + std::strerror(errno));
    std::string text;
    char buffer[4096];
    for (;;) {
        ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) {
            // close() may overwrite errno, so the reason for the failed read is kept first.
            int error = errno;
            ::close(fd);
            throw std::runtime_error(path + ": cannot be read: " + std::strerror(error));
        }
        if (count == 0) break;
        text.append(buffer, static_cast<size_t>(count));
    }
    ::close(fd);
    return text;
}

}  // namespace

MemInfoFields ParseMemInfo(std::string_view text, std::string_view source) {
    MemInfoFields fields;
    // A flag of its own, so that a total of 0 kB still counts as present.
    bool hasTotal = false;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line without a newline gives npos, and npos + 1 wraps to 0: nothing would be
        // removed and the loop would not end.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view name = line.substr(0, colon);
        std::string_view value = line.substr(colon + 1);
        // The first of a repeated field counts, as for any reader that stops at the first match.
        if (name == "MemTotal" && !hasTotal) {
            fields.total = KilobytesField(value, source, name);
            hasTotal = true;
        } else if (name == "MemAvailable" && !fields.hasAvailable) {
            fields.available = KilobytesField(value, source, name);
            fields.hasAvailable = true;
        }
    }
    if (!hasTotal) Malformed(source, "MemTotal", "is missing");
    return fields;
}

PhysicalMemory ReadMemInfo(const std::string& path) {
    MemInfoFields fields = ParseMemInfo(ReadWholeFile(path), path);
    if (fields.hasAvailable) return {fields.total, fields.available};

    // Kernels before 3.14 have no MemAvailable; free and buffer memory is the closest they tell.
    struct sysinfo info {};
    if (sysinfo(&info) != 0) {
        throw std::runtime_error(
            path + " has no MemAvailable, and sysinfo() failed: " + std::strerror(errno));
    }
    // sysinfo counts memory in blocks of mem_unit bytes; a unit of 0 is taken as 1 so that the
    // product does not become 0.
    std::uint64_t unit = info.mem_unit ? info.mem_unit : 1;
    // Widened before adding, since the fields are unsigned long and may have only 32 bits. With a
    // unit of 4096, 262144 free blocks are 1 GiB.
    return {fields.total, (std::uint64_t{info.freeram} + info.bufferram) * unit};
}

PhysicalMemory QueryPhysicalMemory() { return ReadMemInfo(); }

}  // namespace platform
