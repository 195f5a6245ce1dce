// Files for the tests, and the two ways they make file access fail: permissions, and a file size
// limit that fails writes as a full disk does.
#pragma once

#include <csignal>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QString>

inline bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

inline QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(cannot read)");
}

// The folder can be looked into but not written; the file gets `mode`.
inline bool denyAccess(const QString& dir, const QString& file, mode_t mode = 0444)
{
    return ::chmod(QFile::encodeName(dir).constData(), 0555) == 0
        && ::chmod(QFile::encodeName(file).constData(), mode) == 0;
}

inline bool allowAccess(const QString& dir, const QString& file)
{
    return ::chmod(QFile::encodeName(dir).constData(), 0700) == 0
        && ::chmod(QFile::encodeName(file).constData(), 0600) == 0;
}

// Permissions bind root only once it has given up its rights: run as nobody meanwhile.
class Unprivileged {
public:
    Unprivileged() : wasRoot_(::geteuid() == 0)
    {
        if (wasRoot_ && (::setegid(65534) != 0 || ::seteuid(65534) != 0))
            wasRoot_ = false;
    }
    ~Unprivileged()
    {
        if (wasRoot_) {
            [[maybe_unused]] const int u = ::seteuid(0);
            [[maybe_unused]] const int g = ::setegid(0);
        }
    }
    Unprivileged(const Unprivileged&) = delete;
    Unprivileged& operator=(const Unprivileged&) = delete;

private:
    bool wasRoot_;
};

class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &old_);
        rlimit limited = old_;
        limited.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &old_); }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit old_{};
};
