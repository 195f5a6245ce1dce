#include "app/display.h"

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace qv {

namespace {

std::string env(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// The platforms Qt tries, in its order: QT_QPA_PLATFORM's list, else the session's own kind.
std::vector<std::string> platforms()
{
    std::vector<std::string> names;
    std::string list = env("QT_QPA_PLATFORM");
    if (list.empty())
        list = env("XDG_SESSION_TYPE") == "wayland" ? "wayland" : "xcb";
    std::string_view rest(list);
    while (!rest.empty()) {
        const std::size_t end = std::min(rest.find(';'), rest.size());
        std::string_view name = rest.substr(0, end);
        name = name.substr(0, name.find(':'));  // options follow a colon
        if (!name.empty())
            names.emplace_back(name);
        rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    return names;
}

// libxcb is what Qt's xcb platform connects with; it is loaded only to ask, so the program does
// not link it. Without it nothing can be told, and Qt is left to try.
std::optional<std::string> xcbProblem()
{
    const std::string display = env("DISPLAY");
    if (display.empty())
        return "DISPLAY is not set";
    void* xcb = dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
    if (xcb == nullptr)
        return std::nullopt;
    using Connect = void* (*)(const char*, int*);
    using HasError = int (*)(void*);
    using Disconnect = void (*)(void*);
    const auto connect = reinterpret_cast<Connect>(dlsym(xcb, "xcb_connect"));
    const auto hasError = reinterpret_cast<HasError>(dlsym(xcb, "xcb_connection_has_error"));
    const auto disconnect = reinterpret_cast<Disconnect>(dlsym(xcb, "xcb_disconnect"));
    std::optional<std::string> problem;
    if (connect != nullptr && hasError != nullptr && disconnect != nullptr) {
        void* connection = connect(display.c_str(), nullptr);
        if (hasError(connection) != 0)
            problem = "cannot connect to X display " + display;
        disconnect(connection);
    }
    dlclose(xcb);
    return problem;
}

std::optional<std::string> waylandProblem()
{
    if (!env("WAYLAND_SOCKET").empty())
        return std::nullopt;  // a connection handed over by the compositor
    std::string name = env("WAYLAND_DISPLAY");
    if (name.empty())
        name = "wayland-0";
    std::string path = name;
    if (name.front() != '/') {
        const std::string runtime = env("XDG_RUNTIME_DIR");
        if (runtime.empty())
            return "XDG_RUNTIME_DIR is not set, so Wayland display " + name + " cannot be found";
        path = runtime + '/' + name;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return "the Wayland display's path is too long: " + path;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::nullopt;
    const bool connected = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    if (connected)
        return std::nullopt;
    return "cannot connect to Wayland display " + name;
}

}  // namespace

std::optional<std::string> missingDisplay()
{
    std::string why;
    for (const std::string& platform : platforms()) {
        std::optional<std::string> problem;
        if (platform == "xcb")
            problem = xcbProblem();
        else if (platform.starts_with("wayland"))
            problem = waylandProblem();
        if (!problem)
            return std::nullopt;  // this one can be opened, or needs no display
        why += why.empty() ? *problem : "; " + *problem;
    }
    if (why.empty())
        return std::nullopt;
    return why;
}

}  // namespace qv
