// The user database of a statically linked quietvault-cli: it has none. glibc reaches it through
// modules a static program cannot load, and nothing here asks it (see cli/CMakeLists.txt).
#include <cerrno>
#include <pwd.h>
#include <sys/types.h>

extern "C" {

passwd* __wrap_getpwnam(const char* /*name*/)
{
    errno = ENOENT;
    return nullptr;
}

passwd* __wrap_getpwuid(uid_t /*uid*/)
{
    errno = ENOENT;
    return nullptr;
}

}
