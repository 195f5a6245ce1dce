// Saving onto a FAT stick served by a user-space driver, a folder of which fat.sh names in
// QV_FAT_FOLDER: the driver keeps no modes or owners, has no O_TMPFILE, and answers a read
// through the handle that wrote a partial page with zeros. Whatever way a result takes there, it
// is saved, and saved as it was made.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "fileio/output.h"

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p)
{
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

} // namespace

TEST(FatStick, SavedAsMade)
{
    const char* stick = std::getenv("QV_FAT_FOLDER");
    ASSERT_NE(stick, nullptr) << "fat.sh mounts the stick and names it in QV_FAT_FOLDER";
    const fs::path folder = stick;
    enum class How { Replacing, TemporaryOnTheStick, TemporaryElsewhere };
    for (const How how : { How::Replacing, How::TemporaryOnTheStick, How::TemporaryElsewhere })
        for (const std::size_t size : { std::size_t { 149 }, std::size_t { 4096 }, std::size_t { 300001 } })
            for (const bool replaces : { false, true }) {
                const std::string row = std::to_string(static_cast<int>(how)) + "-" + std::to_string(size);
                SCOPED_TRACE(row + (replaces ? ", over an older file" : ", a new file"));
                std::string result(size, '\0');
                for (std::size_t i = 0; i < size; ++i)
                    result[i] = static_cast<char>('A' + (i * 7 + size) % 26);
                const fs::path out = folder / ("r" + row);
                if (!replaces)
                    fs::remove(out);
                bool ok = false;
                std::string message;
                if (how == How::Replacing) {
                    qv::fileio::ReplacingFile f;
                    ok = f.open(out.string()) && f.write(result.data(), result.size()) && f.commit();
                    message = f.error().message();
                } else {
                    qv::fileio::Temporary t;
                    ok = t.open(how == How::TemporaryOnTheStick ? folder.string() : std::string())
                        && t.write(result.data(), result.size()) && t.commitTo(out.string());
                    message = t.error().message();
                }
                EXPECT_TRUE(ok) << message;
                if (ok)
                    EXPECT_EQ(slurp(out), result) << "reported saved, but the stick holds other bytes";
            }
}
