// rescomp: the resource compiler of the build.
//
//   rescomp -o OUT.res [--depfile OUT.d] SCRIPT.rcs
//       compiles a language script into a resource blob (the build wraps
//       it into a bundle .so) and names every file read in a make-style
//       dependency file.
//   rescomp --list BUNDLE.so
//       prints what a bundle holds, or why the loader would refuse it.

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/resources/BundleImage.h"
#include "platform/resources/ResourceBlob.h"
#include "platform/resources/compiler/ScriptCompiler.h"

namespace {

namespace fs = std::filesystem;
using namespace platform::resources;

int Usage() {
    std::cerr << "usage: rescomp -o OUT.res [--depfile OUT.d] SCRIPT.rcs\n"
                 "       rescomp --list BUNDLE.so\n";
    return 2;
}

// Written beside the target and renamed, so a failed run leaves the old file.
bool WriteFile(const fs::path& path, std::string_view content) {
    fs::path temporary = path;
    temporary += ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        out.flush();
        if (!out) {
            std::cerr << "rescomp: cannot write " << temporary.string() << "\n";
            return false;
        }
    }
    std::error_code error;
    fs::rename(temporary, path, error);
    if (error) {
        std::cerr << "rescomp: cannot rename " << temporary.string() << ": " << error.message() << "\n";
        fs::remove(temporary, error);
        return false;
    }
    return true;
}

std::string DepfileName(const fs::path& path) {
    std::string escaped;
    for (const char c : path.string()) {
        if (c == ' ' || c == '#' || c == '\\') escaped += '\\';
        if (c == '$') escaped += '$';
        escaped += c;
    }
    return escaped;
}

std::string Quoted(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
        }
    }
    return out + "\"";
}

void PrintItems(const std::vector<MenuItem>& items, int depth) {
    for (const MenuItem& item : items) {
        std::cout << std::string(static_cast<std::size_t>(depth) * 2, ' ');
        if ((item.flags & MenuFlag::Separator) != 0) {
            std::cout << "separator\n";
        } else if ((item.flags & MenuFlag::Popup) != 0) {
            std::cout << "popup " << Quoted(item.text) << " flags 0x" << std::hex << item.flags << std::dec << "\n";
            PrintItems(item.children, depth + 1);
        } else {
            std::cout << "item " << item.id << " " << Quoted(item.text) << " flags 0x" << std::hex << item.flags
                      << std::dec << "\n";
        }
    }
}

int List(const fs::path& bundle) {
    auto bytes = ReadBundleBytes(bundle);
    if (!bytes) {
        std::cerr << "rescomp: cannot read " << bundle.string() << " (error " << bytes.error() << ")\n";
        return 1;
    }
    auto resources = ReadBundleImage(*bytes);
    if (!resources) {
        std::cerr << "rescomp: " << bundle.string() << " is refused: " << resources.error() << "\n";
        return 1;
    }
    if (resources->language) {
        std::cout << "language " << Quoted(resources->language->name) << " " << resources->language->languageId << "\n";
    }
    for (const auto& [id, text] : resources->strings) std::cout << "string " << id << " " << Quoted(text) << "\n";
    for (const auto& [id, dialog] : resources->dialogs) {
        std::cout << "dialog " << id << " " << Quoted(dialog.caption) << " " << dialog.width << "x" << dialog.height
                  << ", " << dialog.controls.size() << " controls\n";
        for (const ControlTemplate& control : dialog.controls) {
            std::cout << "  control " << control.id << " class " << static_cast<int>(control.controlClass) << " "
                      << Quoted(control.text) << " at " << control.x << "," << control.y << " " << control.width << "x"
                      << control.height << "\n";
        }
    }
    for (const auto& [id, menu] : resources->menus) {
        std::cout << "menu " << id << "\n";
        PrintItems(menu.items, 1);
    }
    for (const auto& [kind, images] : {std::pair{"icon", &resources->icons}, std::pair{"bitmap", &resources->bitmaps}}) {
        for (const auto& [id, image] : *images) {
            std::cout << kind << " " << id;
            for (const ImageData& data : image.images) std::cout << " " << data.width << "x" << data.height;
            std::cout << "\n";
        }
    }
    for (const VersionField& field : resources->version.fields) {
        std::cout << "version " << Quoted(field.name) << " " << Quoted(field.value) << "\n";
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    fs::path output;
    fs::path depfile;
    fs::path script;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--list" && i + 1 < argc && argc == 3) return List(argv[i + 1]);
        if (arg == "-o" && i + 1 < argc) {
            output = argv[++i];
        } else if (arg == "--depfile" && i + 1 < argc) {
            depfile = argv[++i];
        } else if (!arg.empty() && arg[0] != '-' && script.empty()) {
            script = arg;
        } else {
            return Usage();
        }
    }
    if (output.empty() || script.empty()) return Usage();

    auto compiled = CompileScript(script);
    if (!compiled) {
        std::cerr << compiled.error().ToString() << "\n";
        return 1;
    }
    auto blob = EncodeResourceBlob(compiled->resources);
    if (!blob) {
        std::cerr << script.string() << ": " << blob.error() << "\n";
        return 1;
    }
    if (!WriteFile(output, {reinterpret_cast<const char*>(blob->data()), blob->size()})) return 1;
    if (!depfile.empty()) {
        std::string rule = DepfileName(output) + ":";
        for (const fs::path& input : compiled->inputs) rule += " " + DepfileName(input);
        rule += "\n";
        if (!WriteFile(depfile, rule)) return 1;
    }
    return 0;
}
