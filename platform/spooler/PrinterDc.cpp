#include "platform/spooler/PrinterDc.h"

#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win/NoCase.h"
#include "platform/win/TextCodec.h"

namespace {

constexpr int kDotsPerInch = 600;
constexpr int kPageWidth = 5100;   // 8.5 in
constexpr int kPageHeight = 6600;  // 11 in
constexpr int kCellWidth = 60;     // 10 characters per inch
constexpr int kCellHeight = 100;   // 6 lines per inch
constexpr int kColumns = kPageWidth / kCellWidth;
constexpr int kRows = kPageHeight / kCellHeight;
constexpr int kTabWidth = 8;

struct DeviceContext {
    HANDLE printer = nullptr;
    bool inDocument = false;
    bool inPage = false;
    std::vector<std::u16string> page;  // kRows lines of up to kColumns cells
};

std::mutex g_mutex;  // guards g_contexts and g_next, for every thread
std::map<HDC, DeviceContext> g_contexts;
std::uintptr_t g_next = 0x1000;

// The context of `hdc`; nullptr (ERROR_INVALID_HANDLE) when there is none.
// Each DC is one thread's at a time, so its members are used unlocked.
DeviceContext* Find(HDC hdc) {
    std::lock_guard lock(g_mutex);
    const auto found = g_contexts.find(hdc);
    if (found == g_contexts.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return &found->second;
}

void ClearPage(DeviceContext& context) { context.page.assign(kRows, std::u16string()); }

// Writes `text` into the cells of row `row` from column `column`, keeping
// to [firstColumn, endColumn).
void PutText(DeviceContext& context, int row, int column, std::u16string_view text, int firstColumn, int endColumn) {
    if (row < 0 || row >= kRows) return;
    std::u16string& line = context.page[static_cast<std::size_t>(row)];
    for (const char16_t c : text) {
        if (column >= firstColumn && column < endColumn && column >= 0 && column < kColumns) {
            if (line.size() <= static_cast<std::size_t>(column)) line.resize(static_cast<std::size_t>(column) + 1, u' ');
            line[static_cast<std::size_t>(column)] = c;
        }
        ++column;
    }
}

// The text's lines, tabs expanded and other control characters dropped.
std::vector<std::u16string> SplitLines(std::u16string_view text, bool singleLine) {
    std::vector<std::u16string> lines(1);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if ((c == u'\r' || c == u'\n') && !singleLine) {
            if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
            lines.emplace_back();
        } else if (c == u'\t') {
            lines.back().append(kTabWidth - lines.back().size() % kTabWidth, u' ');
        } else if (c >= 0x20) {
            lines.back().push_back(c);
        }
    }
    // A text that ends with a line end has no further line to draw.
    if (lines.size() > 1 && lines.back().empty()) lines.pop_back();
    return lines;
}

std::string RenderPage(const DeviceContext& context) {
    int last = kRows - 1;
    while (last >= 0 && context.page[static_cast<std::size_t>(last)].find_last_not_of(u' ') == std::u16string::npos) {
        --last;
    }
    std::string out;
    for (int row = 0; row <= last; ++row) {
        std::u16string line = context.page[static_cast<std::size_t>(row)];
        line.erase(line.find_last_not_of(u' ') + 1);
        out += platform::Utf16ToAnsi(line);
        out += "\r\n";
    }
    out += "\f";
    return out;
}

int CellColumn(int x) { return x >= 0 ? x / kCellWidth : -1 - (-x - 1) / kCellWidth; }
int CellRow(int y) { return y >= 0 ? y / kCellHeight : -1 - (-y - 1) / kCellHeight; }

}  // namespace

HDC CreateDC(const char* lpszDriver, const char* lpszDevice, const char*, const DEVMODE*) {
    if (lpszDriver != nullptr && !platform::EqualsNoCase(lpszDriver, "WINSPOOL")) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (lpszDevice == nullptr) {
        SetLastError(ERROR_INVALID_PRINTER_NAME);
        return nullptr;
    }
    HANDLE printer = nullptr;
    if (!OpenPrinter(lpszDevice, &printer, nullptr)) return nullptr;
    std::lock_guard lock(g_mutex);
    const HDC hdc = reinterpret_cast<HDC>(g_next);
    g_next += 0x10;
    DeviceContext& context = g_contexts[hdc];
    context.printer = printer;
    ClearPage(context);
    return hdc;
}

BOOL DeleteDC(HDC hdc) {
    DeviceContext context;
    {
        std::lock_guard lock(g_mutex);
        const auto found = g_contexts.find(hdc);
        if (found == g_contexts.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        context = std::move(found->second);
        g_contexts.erase(found);
    }
    if (context.inDocument) AbortPrinter(context.printer);
    ClosePrinter(context.printer);
    return TRUE;
}

int GetDeviceCaps(HDC hdc, int index) {
    if (Find(hdc) == nullptr) return 0;
    switch (index) {
        case TECHNOLOGY: return DT_RASPRINTER;
        case HORZSIZE: return kPageWidth * 254 / (kDotsPerInch * 10);  // millimetres
        case VERTSIZE: return kPageHeight * 254 / (kDotsPerInch * 10);
        case HORZRES:
        case PHYSICALWIDTH: return kPageWidth;
        case VERTRES:
        case PHYSICALHEIGHT: return kPageHeight;
        case LOGPIXELSX:
        case LOGPIXELSY: return kDotsPerInch;
        default: return 0;
    }
}

int StartDoc(HDC hdc, const DOCINFO* lpdi) {
    DeviceContext* context = Find(hdc);
    if (context == nullptr) return SP_ERROR;
    if (lpdi == nullptr || context->inDocument) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return SP_ERROR;
    }
    DOC_INFO_1 info{const_cast<char*>(lpdi->lpszDocName), const_cast<char*>(lpdi->lpszOutput),
                    const_cast<char*>(lpdi->lpszDatatype)};
    const DWORD jobId = StartDocPrinter(context->printer, 1, reinterpret_cast<BYTE*>(&info));
    if (jobId == 0) return SP_ERROR;
    context->inDocument = true;
    return static_cast<int>(jobId);
}

int StartPage(HDC hdc) {
    DeviceContext* context = Find(hdc);
    if (context == nullptr) return SP_ERROR;
    if (!context->inDocument || context->inPage) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return SP_ERROR;
    }
    if (!StartPagePrinter(context->printer)) return SP_ERROR;
    ClearPage(*context);
    context->inPage = true;
    return 1;
}

int EndPage(HDC hdc) {
    DeviceContext* context = Find(hdc);
    if (context == nullptr) return SP_ERROR;
    if (!context->inPage) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return SP_ERROR;
    }
    context->inPage = false;
    const std::string text = RenderPage(*context);
    DWORD written = 0;
    if (!WritePrinter(context->printer, text.data(), static_cast<DWORD>(text.size()), &written) ||
        written != text.size() || !EndPagePrinter(context->printer)) {
        return SP_ERROR;
    }
    return 1;
}

int EndDoc(HDC hdc) {
    DeviceContext* context = Find(hdc);
    if (context == nullptr) return SP_ERROR;
    if (!context->inDocument) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return SP_ERROR;
    }
    if (context->inPage && EndPage(hdc) == SP_ERROR) return SP_ERROR;
    context->inDocument = false;
    return EndDocPrinter(context->printer) ? 1 : SP_ERROR;
}

int AbortDoc(HDC hdc) {
    DeviceContext* context = Find(hdc);
    if (context == nullptr) return SP_ERROR;
    if (!context->inDocument) return SP_ERROR;
    context->inDocument = false;
    context->inPage = false;
    return AbortPrinter(context->printer) ? 1 : SP_ERROR;
}

int DrawText(HDC hdc, const char* lpchText, int nCount, RECT* lprc, UINT format) {
    DeviceContext* context = Find(hdc);
    if (context == nullptr) return 0;
    if (lpchText == nullptr || lprc == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const std::size_t length = nCount < 0 ? std::strlen(lpchText) : static_cast<std::size_t>(nCount);
    const std::vector<std::u16string> lines =
        SplitLines(platform::Utf8ToUtf16(std::string_view(lpchText, length)), (format & DT_SINGLELINE) != 0);
    const int height = static_cast<int>(lines.size()) * kCellHeight;
    if ((format & DT_CALCRECT) != 0) {
        std::size_t widest = 0;
        for (const auto& line : lines) widest = std::max(widest, line.size());
        lprc->right = lprc->left + static_cast<LONG>(widest) * kCellWidth;
        lprc->bottom = lprc->top + height;
        return height;
    }
    if (!context->inPage) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const bool clip = (format & DT_NOCLIP) == 0;
    // Text starts in the cell that holds the rectangle's corner; cells the
    // right or bottom edge cuts are clipped.
    const int left = CellColumn(lprc->left);
    const int firstColumn = clip ? left : -kColumns;
    const int endColumn = clip ? CellColumn(lprc->right) : 2 * kColumns;
    const int firstRow = CellRow(lprc->top);
    const int endRow = clip ? CellRow(lprc->bottom) : 2 * kRows;
    const int width = std::max(0, CellColumn(lprc->right) - left);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const int row = firstRow + static_cast<int>(i);
        if (row >= endRow) break;
        const auto size = static_cast<int>(lines[i].size());
        int column = left;
        if ((format & DT_CENTER) != 0) column = left + (width - size) / 2;
        else if ((format & DT_RIGHT) != 0) column = CellColumn(lprc->right) - size;
        PutText(*context, row, column, lines[i], firstColumn, endColumn);
    }
    return height;
}

BOOL TextOut(HDC hdc, int x, int y, const char* lpString, int c) {
    DeviceContext* context = Find(hdc);
    if (context == nullptr) return FALSE;
    if (lpString == nullptr || c < 0 || !context->inPage) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::vector<std::u16string> lines =
        SplitLines(platform::Utf8ToUtf16(std::string_view(lpString, static_cast<std::size_t>(c))), true);
    PutText(*context, CellRow(y), CellColumn(x), lines.front(), 0, kColumns);
    return TRUE;
}
