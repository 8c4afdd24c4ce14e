#pragma once

#include <QChar>

namespace sorvane {

// The characters at which text splits into lines, as Python's str.splitlines
// splits (and so every reader of wildcard files may): LF, VT, FF, CR, the
// information separators FS/GS/RS, NEL, LINE and PARAGRAPH SEPARATOR. A CR
// directly followed by LF is one break; callers handle that pair.
inline bool is_line_break(QChar c)
{
    switch (c.unicode()) {
    case 0x000A:
    case 0x000B:
    case 0x000C:
    case 0x000D:
    case 0x001C:
    case 0x001D:
    case 0x001E:
    case 0x0085:
    case 0x2028:
    case 0x2029:
        return true;
    default:
        return false;
    }
}

}  // namespace sorvane
