// The yardsticks for `make bench`: how fast Blowfish CFB64 runs on the bytes of a file on this
// machine, with nothing else in the way, in OpenSSL's portable C (BF_cfb64_encrypt, the baseline
// the targets are stated against) and in libgcrypt (what the programs use). The whole file is read
// into memory first and the output buffer is touched before the clock starts, so neither I/O nor
// first-touch page faults are counted: what is left is the cipher alone.
//
//   raw_bf [--repeat N] FILE
//
// Prints one line per measure, "<name> <MB/s>" (MB = 10^6 bytes), each the best of N passes:
//   openssl-enc      BF_cfb64_encrypt enciphering, one chained pass (deciphering runs the same)
//   gcrypt-enc       libgcrypt enciphering, one chained pass: the ceiling of sealing
//   gcrypt-dec       libgcrypt deciphering on one thread (four blocks at once)
//   gcrypt-dec2      libgcrypt deciphering in two segments on two threads: the ceiling of opening
// Every libgcrypt result is checked against OpenSSL's bytes; a difference exits 1.
#define OPENSSL_SUPPRESS_DEPRECATED  // the Blowfish interface is deprecated in OpenSSL 3, still present

#include <openssl/blowfish.h>

#include <gcrypt.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;
using Clock = std::chrono::steady_clock;

const unsigned char sealIv[8] = {'T', 'q', '8', '#', 'W', 'm', '2', 'z'};
const char passphrase[] = "bench passphrase";

int usage()
{
    std::fprintf(stderr, "usage: raw_bf [--repeat N] FILE\n");
    return 2;
}

double since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// One pass over the whole input, as a sealer makes it: fresh vector, feedback position 0. In 1 MiB
// calls, which costs nothing against one call and is what a streaming caller does.
double opensslPass(const BF_KEY& key, const Bytes& in, Bytes& out)
{
    unsigned char iv[8];
    std::memcpy(iv, sealIv, 8);
    int num = 0;
    const auto start = Clock::now();
    for (std::size_t pos = 0; pos < in.size(); pos += 1 << 20) {
        const std::size_t n = std::min<std::size_t>(1 << 20, in.size() - pos);
        BF_cfb64_encrypt(in.data() + pos, out.data() + pos, static_cast<long>(n), &key, iv, &num, BF_ENCRYPT);
    }
    return since(start);
}

gcry_cipher_hd_t gcryptHandle()
{
    gcry_cipher_hd_t h = nullptr;
    if (gcry_cipher_open(&h, GCRY_CIPHER_BLOWFISH, GCRY_CIPHER_MODE_CFB, 0) != 0
        || gcry_cipher_setkey(h, passphrase, sizeof passphrase - 1) != 0) {
        std::fprintf(stderr, "raw_bf: libgcrypt gives no Blowfish CFB\n");
        std::exit(1);
    }
    return h;
}

void gcryptRun(gcry_cipher_hd_t h, bool decrypt, const unsigned char* iv, const unsigned char* in, unsigned char* out,
               std::size_t n)
{
    gcry_cipher_setiv(h, iv, 8);
    for (std::size_t pos = 0; pos < n; pos += 1 << 20) {
        const std::size_t step = std::min<std::size_t>(1 << 20, n - pos);
        if (decrypt)
            gcry_cipher_decrypt(h, out + pos, step, in + pos, step);
        else
            gcry_cipher_encrypt(h, out + pos, step, in + pos, step);
    }
}

// Deciphering in two segments, the second from the ciphertext block before it, on two threads.
double gcryptTwoThreads(gcry_cipher_hd_t a, gcry_cipher_hd_t b, const Bytes& in, Bytes& out)
{
    const std::size_t split = in.size() / 2 / 8 * 8;
    const auto start = Clock::now();
    std::thread second([&] {
        gcryptRun(b, true, split == 0 ? sealIv : in.data() + split - 8, in.data() + split, out.data() + split,
                  in.size() - split);
    });
    gcryptRun(a, true, sealIv, in.data(), out.data(), split);
    second.join();
    return since(start);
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
    const Bytes in((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (in.empty()) {
        std::fprintf(stderr, "raw_bf: %s is empty\n", path);
        return 1;
    }
    if (gcry_check_version("1.8.0") == nullptr) {
        std::fprintf(stderr, "raw_bf: libgcrypt older than 1.8.0\n");
        return 1;
    }
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);

    BF_KEY key;
    BF_set_key(&key, static_cast<int>(sizeof passphrase - 1), reinterpret_cast<const unsigned char*>(passphrase));
    gcry_cipher_hd_t a = gcryptHandle();
    gcry_cipher_hd_t b = gcryptHandle();

    Bytes cipher(in.size(), 0);  // zero-filled: every page touched before timing
    Bytes out(in.size(), 0);
    Bytes back(in.size(), 0);
    double enc = 1e30, genc = 1e30, gdec = 1e30, gdec2 = 1e30;
    for (int r = 0; r < repeat; ++r) {
        enc = std::min(enc, opensslPass(key, in, cipher));
        auto start = Clock::now();
        gcryptRun(a, false, sealIv, in.data(), out.data(), in.size());
        genc = std::min(genc, since(start));
        if (out != cipher) {
            std::fprintf(stderr, "raw_bf: libgcrypt enciphers differently from OpenSSL\n");
            return 1;
        }
        start = Clock::now();
        gcryptRun(a, true, sealIv, cipher.data(), back.data(), in.size());
        gdec = std::min(gdec, since(start));
        if (back != in) {
            std::fprintf(stderr, "raw_bf: libgcrypt deciphers differently from OpenSSL\n");
            return 1;
        }
        std::fill(back.begin(), back.end(), 0);
        gdec2 = std::min(gdec2, gcryptTwoThreads(a, b, cipher, back));
        if (back != in) {
            std::fprintf(stderr, "raw_bf: libgcrypt in two segments deciphers differently from OpenSSL\n");
            return 1;
        }
    }
    gcry_cipher_close(a);
    gcry_cipher_close(b);
    const double mb = static_cast<double>(in.size()) / 1e6;
    std::printf("openssl-enc %.1f\ngcrypt-enc %.1f\ngcrypt-dec %.1f\ngcrypt-dec2 %.1f\n", mb / enc, mb / genc, mb / gdec,
                mb / gdec2);
    return 0;
}
