// How well opening tells a wrong passphrase: seals real texts under a random passphrase, opens
// each under that passphrase and under many random wrong ones, and counts how often the verdict
// on the plaintext is wrong: a right passphrase flagged, or a wrong one let through. Two verdicts:
// the desktop program's (PlaintextCheck::looksRight, what it asks about) and quietvault-cli open
// --text's (PlaintextCheck::readsAsSealedText, what it refuses), the latter over the texts sealed
// as text.
//
//   wrong_passphrase [--keys K] [--seed S] < LIST
//
// LIST holds one sample per line, "window PATH" or "file PATH":
//   window   the file's text sealed as the window seals it (carriage returns gone, its zero
//            byte sealed too), cut to several lengths, since typed messages are mostly short;
//   file     the file's bytes sealed as Encrypt File seals them (up to 16 KiB of them).
// Prints one line per kind and length, and the totals. bench/wrong-passphrase gathers the texts.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "seal/settings.h"
#include "seal/seal.h"

namespace {

struct Tally {
    long samples = 0;
    long rightFlagged = 0;
    long wrongTrials = 0;
    long wrongThrough = 0;
};

// The two verdicts, each counted in its own tally: the desktop program's (looksRight) and that of
// quietvault-cli open --text (readsAsSealedText), which holds a result to a sealed text.
struct Verdicts {
    bool desktop = false;
    bool cliText = false;
};

std::string randomPassphrase(std::mt19937_64& rng)
{
    // Printable ASCII, 5 to 56 characters: what people type, and all the key schedule sees.
    std::string p(5 + rng() % 52, ' ');
    for (char& c : p)
        c = static_cast<char>(33 + rng() % 94);
    return p;
}

// Cuts at most n bytes, never inside a UTF-8 sequence.
std::string cut(const std::string& s, std::size_t n)
{
    if (s.size() <= n)
        return s;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80)
        --n;
    return s.substr(0, n);
}

Verdicts judge(const std::string& envelope, const std::string& passphrase)
{
    std::string copy = envelope;
    qv::OpenReport report;
    std::int32_t length = 0;
    const qv::Buffer plain = qv::openMessage(copy.data(), passphrase.c_str(), &length, report);
    if (!plain || !report.body.exact()) {
        std::fprintf(stderr, "wrong_passphrase: an envelope of the program's own did not open\n");
        std::exit(1);
    }
    return {report.plaintext.looksRight(), report.plaintext.readsAsSealedText()};
}

void measure(const std::string& plaintext, bool text, int keys, std::mt19937_64& rng, Tally& t, Tally* cli)
{
    const std::string passphrase = randomPassphrase(rng);
    std::string input = plaintext;
    input.push_back('\0');
    std::int32_t size = 0;
    const qv::Buffer envelope =
        qv::sealMessage(input.data(), passphrase.c_str(), &size, text ? 0 : static_cast<std::int32_t>(plaintext.size()));
    const std::string sealed(envelope.chars(), static_cast<std::size_t>(size) - 1);
    const auto count = [&](Tally& tally, bool right, bool through) {
        if (right) {
            ++tally.samples;
            tally.rightFlagged += through ? 0 : 1;
        } else {
            ++tally.wrongTrials;
            tally.wrongThrough += through ? 1 : 0;
        }
    };
    const Verdicts own = judge(sealed, passphrase);
    count(t, true, own.desktop);
    if (cli != nullptr)
        count(*cli, true, own.cliText);
    for (int k = 0; k < keys; ++k) {
        std::string wrong = randomPassphrase(rng);
        if (wrong == passphrase)
            continue;
        const Verdicts v = judge(sealed, wrong);
        count(t, false, v.desktop);
        if (cli != nullptr)
            count(*cli, false, v.cliText);
    }
}

std::string rate(long count, long of)
{
    char buf[96];
    if (of == 0)
        return "-";
    if (count == 0)
        std::snprintf(buf, sizeof buf, "0 of %ld (below %.2g%%)", of, 300.0 / static_cast<double>(of));
    else
        std::snprintf(buf, sizeof buf, "%ld of %ld (%.3g%%)", count, of, 100.0 * static_cast<double>(count) / static_cast<double>(of));
    return buf;
}

}  // namespace

int main(int argc, char** argv)
{
    int keys = 100;
    unsigned long long seed = 20261217;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--keys") == 0)
            keys = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--seed") == 0)
            seed = std::strtoull(argv[i + 1], nullptr, 10);
    }
    qv::Settings.decryptionDestination = qv::Destination::File;
    std::mt19937_64 rng(seed);
    // Typed messages are short: each window text is also measured cut to these lengths.
    const std::size_t windowLengths[] = {8, 32, 128, 512, 2048};
    std::map<std::string, Tally> tallies;
    std::map<std::string, Tally> cliTallies;  // texts sealed as text, as open --text judges them
    std::string kind;
    std::string path;
    while (std::cin >> kind && std::getline(std::cin >> std::ws, path)) {
        std::ifstream in(path, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (kind == "window") {
            std::string text;
            for (const char c : bytes)
                if (c != '\r' && c != '\0')
                    text += c;
            for (const std::size_t n : windowLengths) {
                if (text.size() < n)
                    break;
                char label[64];
                std::snprintf(label, sizeof label, "window text, %5zu bytes", n);
                measure(cut(text, n), true, keys, rng, tallies[label], &cliTallies[label]);
            }
        } else if (kind.starts_with("file") && !bytes.empty()) {
            measure(cut(bytes, 16384), false, keys, rng, tallies[kind == "file" ? "text file" : "text file, " + kind.substr(5)],
                nullptr);
        }
    }
    const auto table = [](const char* title, const std::map<std::string, Tally>& rows) {
        Tally total;
        std::printf("%s\n%-28s %8s  %-34s %s\n", title, "sealed", "samples", "right passphrase flagged",
            "wrong passphrase let through");
        for (const auto& [label, t] : rows) {
            std::printf("%-28s %8ld  %-34s %s\n", label.c_str(), t.samples, rate(t.rightFlagged, t.samples).c_str(),
                rate(t.wrongThrough, t.wrongTrials).c_str());
            total.samples += t.samples;
            total.rightFlagged += t.rightFlagged;
            total.wrongTrials += t.wrongTrials;
            total.wrongThrough += t.wrongThrough;
        }
        std::printf("%-28s %8ld  %-34s %s\n", "all", total.samples, rate(total.rightFlagged, total.samples).c_str(),
            rate(total.wrongThrough, total.wrongTrials).c_str());
    };
    table("the desktop program (a sealed text or a text file):", tallies);
    std::printf("\n");
    table("quietvault-cli open --text (a sealed text):", cliTallies);
    return 0;
}
