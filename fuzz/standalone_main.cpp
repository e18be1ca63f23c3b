// A driver for the fuzz targets where libFuzzer is not at hand (a cross build run under QEMU):
// it runs LLVMFuzzerTestOneInput on every seed of the corpus folders and files it is given, then
// on inputs mutated from them, until the time or the number of runs is up. Its mutations are
// simple (bytes changed, inserted, removed, seeds spliced, runs repeated past the kernels' block
// sizes); it finds less than libFuzzer's guided search, but every input it runs is checked by
// the target's own properties, which for the escapers include agreeing with the plain level.
//
//   fuzz_NAME [-max_total_time=S] [-runs=N] [-seed=N] [-max_len=N] PATH...
//
// A failed property aborts, as under libFuzzer; the input is written to crash-<seed> first.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

using Bytes = std::vector<uint8_t>;

Bytes read_file(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void add_seeds(const std::filesystem::path &path, std::vector<Bytes> &seeds) {
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) {
        for (const auto &entry : std::filesystem::directory_iterator(path, error)) {
            if (entry.is_regular_file()) seeds.push_back(read_file(entry.path()));
        }
    } else if (std::filesystem::is_regular_file(path, error)) {
        seeds.push_back(read_file(path));
    }
}

// The bytes the escapers and the UTF-8 checks decide on, drawn more often than the others.
constexpr std::string_view kInteresting =
    "&<>\"'/%+#;\\\r\n\t xX09aAfFuU{}=?:@\x7f\x80\xbf\xc2\xdf"
    "\xe0\xed\xef\xf0\xf4\xf5\xff";

uint8_t random_byte(std::mt19937_64 &rng) {
    if (rng() % 2 == 0) return static_cast<uint8_t>(kInteresting[rng() % kInteresting.size()]);
    return static_cast<uint8_t>(rng());
}

Bytes mutate(const std::vector<Bytes> &seeds, std::mt19937_64 &rng, size_t max_len) {
    Bytes b = seeds.empty() ? Bytes{} : seeds[rng() % seeds.size()];
    const unsigned steps = 1 + static_cast<unsigned>(rng() % 8);
    for (unsigned s = 0; s < steps; ++s) {
        const size_t at = b.empty() ? 0 : rng() % (b.size() + 1);
        switch (rng() % 6) {
            case 0:  // change a byte
                if (!b.empty()) b[at % b.size()] = random_byte(rng);
                break;
            case 1: {  // insert a few bytes
                const size_t n = 1 + rng() % 8;
                for (size_t k = 0; k < n; ++k)
                    b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), random_byte(rng));
                break;
            }
            case 2:  // remove a run
                if (!b.empty()) {
                    const size_t from = at % b.size();
                    const size_t n = std::min<size_t>(1 + rng() % 16, b.size() - from);
                    b.erase(b.begin() + static_cast<std::ptrdiff_t>(from),
                            b.begin() + static_cast<std::ptrdiff_t>(from + n));
                }
                break;
            case 3:  // splice in part of another seed
                if (!seeds.empty()) {
                    const Bytes &o = seeds[rng() % seeds.size()];
                    if (!o.empty()) {
                        const size_t from = rng() % o.size();
                        const size_t n = std::min<size_t>(1 + rng() % 64, o.size() - from);
                        b.insert(b.begin() + static_cast<std::ptrdiff_t>(at),
                                 o.begin() + static_cast<std::ptrdiff_t>(from),
                                 o.begin() + static_cast<std::ptrdiff_t>(from + n));
                    }
                }
                break;
            case 4: {  // repeat a run, so that blocks of 16 to 64 bytes and their ends are met
                if (b.empty()) break;
                const size_t from = at % b.size();
                const size_t n = std::min<size_t>(1 + rng() % 32, b.size() - from);
                const Bytes run(b.begin() + static_cast<std::ptrdiff_t>(from),
                                b.begin() + static_cast<std::ptrdiff_t>(from + n));
                const size_t times = 1 + rng() % 12;
                for (size_t k = 0; k < times && b.size() < max_len; ++k)
                    b.insert(b.begin() + static_cast<std::ptrdiff_t>(from), run.begin(), run.end());
                break;
            }
            default:  // random bytes alone
                b.clear();
                for (size_t k = rng() % 300; k > 0; --k)
                    b.push_back(random_byte(rng));
                break;
        }
    }
    if (b.size() > max_len) b.resize(max_len);
    return b;
}

// The input being run, written out by the handler of a failure (a failed property aborts).
const Bytes *g_current = nullptr;
char g_crash_name[64] = "crash";

extern "C" void write_current_input(int signal_number) {
    const int fd = ::open(g_crash_name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0 && g_current != nullptr) {
        const ssize_t written = ::write(fd, g_current->data(), g_current->size());
        (void)written;
    }
    if (fd >= 0) ::close(fd);
    static const char kNote[] = "standalone driver: the failing input is in the crash file\n";
    const ssize_t noted = ::write(2, kNote, sizeof kNote - 1);
    (void)noted;
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

void run_one(const Bytes &input) {
    g_current = &input;
    LLVMFuzzerTestOneInput(input.data(), input.size());
}

}  // namespace

int main(int argc, char **argv) {
    double seconds = 10;
    uint64_t runs = UINT64_MAX;
    uint64_t seed = std::random_device{}();
    size_t max_len = 4096;
    std::vector<Bytes> seeds;
    for (int a = 1; a < argc; ++a) {
        const std::string_view arg = argv[a];
        const auto value = [&](std::string_view flag) {
            return std::strtoull(argv[a] + flag.size(), nullptr, 10);
        };
        if (arg.starts_with("-max_total_time=")) {
            seconds = static_cast<double>(value("-max_total_time="));
        } else if (arg.starts_with("-runs=")) {
            runs = value("-runs=");
        } else if (arg.starts_with("-seed=")) {
            seed = value("-seed=");
        } else if (arg.starts_with("-max_len=")) {
            max_len = value("-max_len=");
        } else if (arg.starts_with("-")) {
            // libFuzzer's other flags mean nothing here.
        } else {
            add_seeds(argv[a], seeds);
        }
    }
    std::fprintf(stderr, "standalone driver: %zu seeds, seed %llu\n", seeds.size(),
                 static_cast<unsigned long long>(seed));
    std::snprintf(g_crash_name, sizeof g_crash_name, "crash-%llu",
                  static_cast<unsigned long long>(seed));
    std::signal(SIGABRT, write_current_input);
    std::signal(SIGSEGV, write_current_input);
    uint64_t run = 0;
    for (const Bytes &s : seeds) {
        if (run == runs) break;
        run_one(s);
        ++run;
    }
    std::mt19937_64 rng(seed);
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (run < runs && std::chrono::steady_clock::now() < end) {
        const Bytes input = mutate(seeds, rng, max_len);
        run_one(input);
        ++run;
    }
    std::fprintf(stderr, "standalone driver: %llu runs, every property held\n",
                 static_cast<unsigned long long>(run));
    return 0;
}
