// What the screen file costs the program that drives the emulated device library: the CPU of the
// whole process (all its threads) and its voluntary context switches per refresh, with the screen
// file off, in a folder of the temporary directory's file system and on /dev/shm. A refresh is a
// burst of reports, then a pause, as the program's once a minute. The pause is longer than the
// screen file's writer waits and than the time after which it writes a file again that a reader
// may have been reading (file_replace.h), so that each refresh costs what it costs once a minute.
// The difference to "off" per refresh is the cost per minute.
//
//   screen_file_cost [--rounds N] [--refreshes M] [--pause-ms P]
//
// Every round measures each setting in a process of its own (this program run again), so no
// writer thread or warm cache of one setting is seen by another; the settings of a round run at
// the same time, so that a slow moment of the machine falls on all of them alike. Finds the
// emulated library by name like the program, through its RUNPATH or LD_LIBRARY_PATH.

#include "lcd/display.h"
#include "ui/toolkit.h"

#include <sys/resource.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kWarmUpRefreshes = 2;
// The target: the screen file may cost the driving program this much CPU per refresh.
constexpr double kTargetUs = 300;

class NoToolkit : public ui::Toolkit {
  public:
    std::unique_ptr<ui::Window> CreateMainWindow(const ui::WindowLayout&) override {
        return nullptr;
    }
    int Run(ui::Window&) override { return 0; }
    void ShowMessage(const std::string& text, const std::string&, const std::string&) override {
        throw std::runtime_error("unexpected message: " + text);
    }
    [[noreturn]] void EndProgram(int status) override { std::exit(status); }
};

// One refresh as the program writes it: four lines of 20 cells, figures changing every time.
void Refresh(iow::Handle handle, int n) {
    const int free = 1000 + n % 5000;
    lcd::WriteLine(handle, 1, "Unbekanntes System");
    lcd::WriteLine(handle, 2, "IP is 10.1.2.3");
    lcd::WriteLine(handle, 3, "Memory used: " + std::to_string(8192 - free) + "M");
    lcd::WriteLine(handle, 4, "Memory free: " + std::to_string(free) + "M");
}

long long ProcessCpuNs() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return now.tv_sec * 1'000'000'000LL + now.tv_nsec;
}

long VoluntarySwitches() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);  // all threads of the process
    return usage.ru_nvcsw;
}

// The measuring process: prints "CPU_US SWITCHES" per refresh.
int Measure(int refreshes, std::chrono::milliseconds pause) {
    NoToolkit toolkit;
    iow::Handle handle = nullptr;
    lcd::OpenDisplay(handle, toolkit);
    int n = 0;
    for (; n < kWarmUpRefreshes; ++n) {
        Refresh(handle, n);
        std::this_thread::sleep_for(pause);
    }
    const long long cpu = ProcessCpuNs();
    const long switches = VoluntarySwitches();
    for (int i = 0; i < refreshes; ++i, ++n) {
        Refresh(handle, n);
        std::this_thread::sleep_for(pause);
    }
    const double cpuUs = static_cast<double>(ProcessCpuNs() - cpu) / 1e3 / refreshes;
    const double switchesPer = static_cast<double>(VoluntarySwitches() - switches) / refreshes;
    std::printf("%.3f %.3f\n", cpuUs, switchesPer);
    return 0;
}

struct Figures {
    double cpuUs = 0;
    double switches = 0;
};

// This program run again to measure with the screen file at screen (or off): its process and
// the pipe its figures come on.
struct Measuring {
    pid_t process = -1;
    int figures = -1;
};

Measuring StartMeasuring(const std::optional<std::filesystem::path>& screen, int refreshes,
                         std::chrono::milliseconds pause) {
    int out[2];
    if (pipe(out) != 0) return {};
    const pid_t child = fork();
    if (child < 0) {
        close(out[0]);
        close(out[1]);
        return {};
    }
    if (child == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        if (screen) {
            setenv("IOWEMU_SCREEN", screen->c_str(), 1);
        } else {
            unsetenv("IOWEMU_SCREEN");
        }
        unsetenv("IOWEMU_LOG");
        const std::string count = std::to_string(refreshes);
        const std::string pauseMs = std::to_string(pause.count());
        execl("/proc/self/exe", "screen_file_cost", "--measure", count.c_str(), pauseMs.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    return {child, out[0]};
}

std::optional<Figures> FinishMeasuring(const Measuring& measuring) {
    if (measuring.process < 0) return std::nullopt;
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = read(measuring.figures, buffer, sizeof buffer)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        text.append(buffer, static_cast<size_t>(n));
    }
    close(measuring.figures);
    int status = 0;
    waitpid(measuring.process, &status, 0);
    Figures figures;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        std::sscanf(text.c_str(), "%lf %lf", &figures.cpuUs, &figures.switches) != 2) {
        return std::nullopt;
    }
    return figures;
}

std::string FileSystemName(const std::filesystem::path& folder) {
    struct statfs info{};
    if (statfs(folder.c_str(), &info) != 0) return "?";
    const std::map<long, const char*> names = {
        {0xEF53, "ext4"},          {0x01021994, "tmpfs"},    {0x58465342, "xfs"},
        {0x9123683E, "btrfs"},     {0x794C7630, "overlayfs"}, {0x2FC12FC1, "zfs"},
        {0x65735546, "fuse"},      {0x6969, "nfs"},
    };
    const auto found = names.find(static_cast<long>(info.f_type));
    if (found != names.end()) return found->second;
    char hex[32];
    std::snprintf(hex, sizeof hex, "0x%lX", static_cast<unsigned long>(info.f_type));
    return hex;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

struct Setting {
    std::string name;
    std::optional<std::filesystem::path> folder;  // nothing: screen file off
    std::vector<double> cpuUs;
    std::vector<double> switches;
};

int Usage() {
    std::fprintf(stderr, "usage: screen_file_cost [--rounds N] [--refreshes M] [--pause-ms P]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 5;
    int refreshes = 15;
    std::chrono::milliseconds pause(1100);
    if (argc == 4 && std::string(argv[1]) == "--measure") {
        return Measure(std::atoi(argv[2]), std::chrono::milliseconds(std::atoi(argv[3])));
    }
    for (int i = 1; i < argc; i += 2) {
        const std::string argument = argv[i];
        if (i + 1 >= argc) return Usage();
        const int value = std::atoi(argv[i + 1]);
        if (value <= 0) return Usage();
        if (argument == "--rounds") {
            rounds = value;
        } else if (argument == "--refreshes") {
            refreshes = value;
        } else if (argument == "--pause-ms") {
            pause = std::chrono::milliseconds(value);
        } else {
            return Usage();
        }
    }

    const std::string unique = std::to_string(getpid()) + "-" + std::to_string(std::random_device()());
    std::vector<std::filesystem::path> folders = {std::filesystem::temp_directory_path() /
                                                  ("screen-file-cost-" + unique)};
    std::vector<Setting> settings = {{"off", std::nullopt, {}, {}}};
    settings.push_back({"temporary folder (" + FileSystemName(folders[0].parent_path()) + ")",
                        folders[0], {}, {}});
    std::error_code error;
    if (std::filesystem::is_directory("/dev/shm", error)) {
        folders.push_back(std::filesystem::path("/dev/shm") / ("screen-file-cost-" + unique));
        settings.push_back({"/dev/shm (" + FileSystemName("/dev/shm") + ")", folders.back(), {}, {}});
    }
    for (const auto& folder : folders) std::filesystem::create_directories(folder);

    std::printf("screen file cost: %d rounds of %d refreshes (a burst of reports, then %lld ms)\n",
                rounds, refreshes, static_cast<long long>(pause.count()));
    bool failed = false;
    for (int round = 0; round < rounds && !failed; ++round) {
        std::vector<Measuring> measuring;
        for (const Setting& setting : settings) {
            std::optional<std::filesystem::path> screen;
            if (setting.folder) screen = *setting.folder / "screen.txt";
            measuring.push_back(StartMeasuring(screen, refreshes, pause));
        }
        for (size_t i = 0; i < settings.size(); ++i) {
            const std::optional<Figures> figures = FinishMeasuring(measuring[i]);
            if (!figures) {
                std::fprintf(stderr, "measuring %s failed\n", settings[i].name.c_str());
                failed = true;
                continue;
            }
            settings[i].cpuUs.push_back(figures->cpuUs);
            settings[i].switches.push_back(figures->switches);
        }
    }
    for (const auto& folder : folders) std::filesystem::remove_all(folder, error);
    if (failed) return 1;

    std::printf("\n| screen file | CPU per refresh (us) | range (us) | voluntary switches | "
                "extra CPU per refresh = per minute (us) | range (us) | extra switches |\n"
                "|---|---:|---:|---:|---:|---:|---:|\n");
    const Setting& off = settings.front();
    bool met = true;
    for (const Setting& setting : settings) {
        std::printf("| %s | %.1f | %.1f–%.1f | %.2f |", setting.name.c_str(), Median(setting.cpuUs),
                    *std::min_element(setting.cpuUs.begin(), setting.cpuUs.end()),
                    *std::max_element(setting.cpuUs.begin(), setting.cpuUs.end()),
                    Median(setting.switches));
        if (!setting.folder) {
            std::printf(" | | |\n");
            continue;
        }
        // Round by round, so that a slow round counts against both.
        std::vector<double> cost;
        std::vector<double> switches;
        for (size_t i = 0; i < setting.cpuUs.size(); ++i) {
            cost.push_back(setting.cpuUs[i] - off.cpuUs[i]);
            switches.push_back(setting.switches[i] - off.switches[i]);
        }
        const double median = Median(cost);
        met = met && median <= kTargetUs;
        std::printf(" %.1f | %.1f–%.1f | %.2f |\n", median,
                    *std::min_element(cost.begin(), cost.end()),
                    *std::max_element(cost.begin(), cost.end()), Median(switches));
    }
    std::printf("\nscreen file cost per minute (median; target at most %.0f us): %s\n", kTargetUs,
                met ? "met" : "MISSED");
    return 0;
}
