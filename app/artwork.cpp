#include "app/artwork.h"

namespace qv {

QIcon applicationIcon()
{
    QIcon icon;
    for (const char* size : {"32", "48", "128"})
        icon.addFile(QStringLiteral(":/icons/quietvault-%1.png").arg(QLatin1String(size)));
    return icon;
}

}  // namespace qv
