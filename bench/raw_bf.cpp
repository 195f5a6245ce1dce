// The yardstick for `make bench`: how fast OpenSSL's Blowfish CFB64 enciphers the bytes of a file
// on this machine, with nothing else in the way. The whole file is read into memory first and the
// output buffer is touched before the clock starts, so neither I/O nor first-touch page faults
// are counted: what is left is the cipher alone, the ceiling quietvault-cli is measured against.
//
//   raw_bf [--repeat N] FILE     prints "<MB/s> MB/s" (MB = 10^6 bytes), the best of N passes
#define OPENSSL_SUPPRESS_DEPRECATED  // the Blowfish interface is deprecated in OpenSSL 3, still present

#include <openssl/blowfish.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Large enough that the per-call overhead vanishes, small enough to stay out of the way of the
// one-call measurement; both are reported.
constexpr std::size_t chunkBytes = 1 << 20;

int usage()
{
    std::fprintf(stderr, "usage: raw_bf [--repeat N] FILE\n");
    return 2;
}

// One pass over the whole input, as a sealer would make it: fresh vector, feedback position 0.
double pass(const BF_KEY& key, const std::vector<unsigned char>& in, std::vector<unsigned char>& out, std::size_t chunk)
{
    unsigned char iv[8] = {'T', 'q', '8', '#', 'W', 'm', '2', 'z'};
    int num = 0;
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t pos = 0; pos < in.size(); pos += chunk) {
        const std::size_t n = std::min(chunk, in.size() - pos);
        BF_cfb64_encrypt(in.data() + pos, out.data() + pos, static_cast<long>(n), &key, iv, &num, BF_ENCRYPT);
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    return elapsed.count();
}

}  // namespace

int main(int argc, char** argv)
{
    int repeat = 3;
    const char* path = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--repeat") == 0 && i + 1 < argc) {
            repeat = std::atoi(argv[++i]);
            if (repeat < 1)
                return usage();
        } else if (path == nullptr && argv[i][0] != '-') {
            path = argv[i];
        } else {
            return usage();
        }
    }
    if (path == nullptr)
        return usage();

    std::ifstream file(path, std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "raw_bf: cannot read %s\n", path);
        return 1;
    }
    const std::vector<unsigned char> in((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (in.empty()) {
        std::fprintf(stderr, "raw_bf: %s is empty\n", path);
        return 1;
    }
    std::vector<unsigned char> out(in.size(), 0);  // zero-filled: every page touched before timing

    const char passphrase[] = "bench passphrase";
    BF_KEY key;
    BF_set_key(&key, static_cast<int>(sizeof passphrase - 1), reinterpret_cast<const unsigned char*>(passphrase));

    double bestWhole = 1e30;
    double bestChunked = 1e30;
    for (int r = 0; r < repeat; ++r) {
        bestWhole = std::min(bestWhole, pass(key, in, out, in.size()));
        bestChunked = std::min(bestChunked, pass(key, in, out, chunkBytes));
    }
    const double mb = static_cast<double>(in.size()) / 1e6;
    std::fprintf(stderr, "raw_bf: %zu bytes; one call %.3f s (%.1f MB/s), 1 MiB calls %.3f s (%.1f MB/s), best of %d\n",
                 in.size(), bestWhole, mb / bestWhole, bestChunked, mb / bestChunked, repeat);
    // The faster of the two ways is the ceiling.
    std::printf("%.1f MB/s\n", mb / std::min(bestWhole, bestChunked));
    return 0;
}
