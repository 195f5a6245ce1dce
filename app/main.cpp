// quietVault, the desktop program.
#include <exception>

#include "app/Unit1.h"
#include "app/application.h"
#include "app/forms.h"

int main(int argc, char* argv[])
{
    // The command line is not ours to read, and the toolkit does not get it either.
    static int qtArgc = 1;
    static char* qtArgv[] = {argc > 0 ? argv[0] : nullptr, nullptr};
    QuietApplication app(qtArgc, qtArgv);
    try {
        Forms forms;
        Main->show();
        QuietApplication::exec();
    } catch (const std::exception& error) {
        showError(error);
    } catch (...) {
        showError(QCoreApplication::translate("main", "An unknown error occurred."));
    }
    return 0;
}
