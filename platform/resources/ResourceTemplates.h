#pragma once
// What a language bundle holds, as the loader hands it out and as the
// resource compiler builds it: string tables, dialog and menu templates,
// icons and bitmaps (PNG images), version fields and the bundle's language.
// Plain values; every text is UTF-8.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/Types.h"

namespace platform::resources {

enum class ResourceKind : std::uint16_t {
    String = 1,
    Dialog = 2,
    Menu = 3,
    Icon = 4,
    Bitmap = 5,
    Version = 6,
    Language = 7,
};

enum class ControlClass : std::uint16_t {
    Button = 1,
    CheckBox,
    Radio,
    Static,
    Icon,
    Edit,
    Spin,
    ListBox,
    ListView,
    ComboBox,
    DateTime,
    Group,
    Progress,
    Tab,
};
inline constexpr std::uint16_t kLastControlClass = static_cast<std::uint16_t>(ControlClass::Tab);

// Control styles mean the same for every class; the compiler accepts a
// style only on the classes named beside it.
namespace ControlStyle {
inline constexpr DWORD Hidden = 1u << 0;
inline constexpr DWORD Disabled = 1u << 1;
inline constexpr DWORD TabStop = 1u << 2;
inline constexpr DWORD Group = 1u << 3;
inline constexpr DWORD Border = 1u << 4;
inline constexpr DWORD VScroll = 1u << 5;
inline constexpr DWORD HScroll = 1u << 6;
inline constexpr DWORD Default = 1u << 7;         // button: the default push button
inline constexpr DWORD ReadOnly = 1u << 8;        // edit
inline constexpr DWORD Number = 1u << 9;          // edit: digits only
inline constexpr DWORD Multiline = 1u << 10;      // edit
inline constexpr DWORD Password = 1u << 11;       // edit
inline constexpr DWORD AutoHScroll = 1u << 12;    // edit, combobox
inline constexpr DWORD AlignCenter = 1u << 13;    // static, edit, button
inline constexpr DWORD AlignRight = 1u << 14;     // static, edit, button
inline constexpr DWORD Sort = 1u << 15;           // listbox, combobox
inline constexpr DWORD Notify = 1u << 16;         // listbox, static
inline constexpr DWORD Report = 1u << 17;         // listview: columns
inline constexpr DWORD SingleSelection = 1u << 18;   // listview
inline constexpr DWORD ShowSelectionAlways = 1u << 19;  // listview
inline constexpr DWORD DropDownList = 1u << 20;   // combobox: no free text
inline constexpr DWORD TimeFormat = 1u << 21;     // datetime: a time, not a date
inline constexpr DWORD AutoBuddy = 1u << 22;      // spin: attaches to the previous control
inline constexpr DWORD SetBuddyInt = 1u << 23;    // spin: writes its value into the buddy
inline constexpr DWORD Smooth = 1u << 24;         // progress
inline constexpr DWORD Sunken = 1u << 25;         // static, icon
inline constexpr DWORD kAll = (1u << 26) - 1;
}  // namespace ControlStyle

namespace DialogStyle {
inline constexpr DWORD Child = 1u << 0;          // a page or an embedded pane, not a window
inline constexpr DWORD Caption = 1u << 1;
inline constexpr DWORD SystemMenu = 1u << 2;
inline constexpr DWORD Resizable = 1u << 3;
inline constexpr DWORD MinimizeBox = 1u << 4;
inline constexpr DWORD MaximizeBox = 1u << 5;
inline constexpr DWORD Center = 1u << 6;
inline constexpr DWORD SetForeground = 1u << 7;
inline constexpr DWORD ModalFrame = 1u << 8;
inline constexpr DWORD kAll = (1u << 9) - 1;
}  // namespace DialogStyle

// Menu item flags carry the Win32 MF_ values, so the menu layer can pass
// them on unchanged.
namespace MenuFlag {
inline constexpr DWORD Grayed = 0x0001;
inline constexpr DWORD Checked = 0x0008;
inline constexpr DWORD Popup = 0x0010;
inline constexpr DWORD Radio = 0x0200;
inline constexpr DWORD Separator = 0x0800;
inline constexpr DWORD Default = 0x1000;
inline constexpr DWORD kAll = Grayed | Checked | Popup | Radio | Separator | Default;
}  // namespace MenuFlag

struct ControlTemplate {
    INT id = 0;                 // -1 for controls nobody addresses
    ControlClass controlClass = ControlClass::Static;
    std::string text;
    UINT imageId = 0;           // icon controls: the icon shown
    INT x = 0, y = 0, width = 0, height = 0;  // dialog units
    DWORD style = 0;            // ControlStyle bits
    bool operator==(const ControlTemplate&) const = default;
};

struct DialogTemplate {
    UINT id = 0;
    std::string caption;
    INT x = 0, y = 0, width = 0, height = 0;  // dialog units
    std::string fontName;       // empty: the toolkit's dialog font
    WORD fontSize = 0;          // points; 0 with an empty name
    DWORD style = 0;            // DialogStyle bits
    std::vector<ControlTemplate> controls;

    const ControlTemplate* FindControl(INT controlId) const;
    bool operator==(const DialogTemplate&) const = default;
};

struct MenuItem {
    UINT id = 0;                // command id; 0 for separators and pop-ups
    std::string text;
    DWORD flags = 0;            // MenuFlag bits; Popup items have children
    std::vector<MenuItem> children;
    bool operator==(const MenuItem&) const = default;
};

struct MenuTemplate {
    UINT id = 0;
    std::vector<MenuItem> items;

    // The first item with this command id, searched depth first.
    const MenuItem* FindCommand(UINT commandId) const;
    bool operator==(const MenuTemplate&) const = default;
};

struct ImageData {
    WORD width = 0;
    WORD height = 0;
    std::vector<std::uint8_t> png;  // a whole PNG file
    bool operator==(const ImageData&) const = default;
};

// An icon holds one image per size (16 and 32 pixels, say); a bitmap one.
struct ImageResource {
    UINT id = 0;
    std::vector<ImageData> images;

    // The image whose size is nearest to `size` (the larger on a tie);
    // nullptr when there is none.
    const ImageData* BestImage(int size) const;
    bool operator==(const ImageResource&) const = default;
};

struct VersionField {
    std::string name;
    std::string value;
    bool operator==(const VersionField&) const = default;
};

struct VersionInfo {
    std::vector<VersionField> fields;  // in script order, names unique

    std::optional<std::string> Find(std::string_view name) const;
    bool operator==(const VersionInfo&) const = default;
};

struct BundleLanguage {
    std::string name;  // the English name of the language, "German"
    WORD languageId = 0;  // the Windows language id, 1031
    bool operator==(const BundleLanguage&) const = default;
};

// Everything one bundle holds.
struct ResourceSet {
    std::optional<BundleLanguage> language;
    std::map<UINT, std::string> strings;
    std::map<UINT, DialogTemplate> dialogs;
    std::map<UINT, MenuTemplate> menus;
    std::map<UINT, ImageResource> icons;
    std::map<UINT, ImageResource> bitmaps;
    VersionInfo version;
    bool operator==(const ResourceSet&) const = default;
};

// Limits that the compiler enforces and the loader checks again.
inline constexpr UINT kMaxResourceId = 0xFFFF;
inline constexpr INT kMinControlId = -1;
inline constexpr INT kMaxCoordinate = 0x7FFF;
inline constexpr INT kMinCoordinate = -0x8000;
inline constexpr std::size_t kMaxTextBytes = 0xFFFF;
inline constexpr std::size_t kMaxMenuDepth = 8;
inline constexpr std::size_t kMaxImageBytes = 1u << 20;
inline constexpr WORD kMaxImageSide = 1024;

}  // namespace platform::resources
