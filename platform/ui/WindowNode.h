#pragma once
// The model of one window or control: what a Win32 window held (text,
// visibility, state, items, rows) in one thread-safe record. Dialog code
// reaches it through CWnd and the control classes; a renderer shows it.
//
// Threads: the state is under the node's mutex, so any thread may read and
// write it as Win32 let any thread send to a control. A change schedules
// the renderer's Sync on the UI thread (coalesced: one Sync per burst).
// The tree (parent, children) and the handler are changed on the UI
// thread only, and read under the mutex elsewhere.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/resources/ResourceTemplates.h"
#include "platform/ui/AfxTypes.h"

class CWnd;
struct IconObject;
using HICON = IconObject*;

namespace platform::ui {

struct MenuModel;
struct ImageListModel;

enum class NodeRole { TopLevel, Page, Sheet, Control };
using ControlClass = platform::resources::ControlClass;

struct StringItem {
    std::string text;
    DWORD_PTR data = 0;
};

struct ListColumn {
    std::string title;
    int format = LVCFMT_LEFT;
    int width = 0;
};

struct ListRow {
    std::uint64_t key = 0;  // stable identity across sorts, for the view
    std::vector<std::string> texts;  // one per column, at least one
    LPARAM data = 0;
    int image = -1;
    UINT state = 0;
};

struct NodeState {
    std::string text;
    bool visible = true;
    bool enabled = true;
    DWORD style = 0;                // ControlStyle / DialogStyle bits of the template
    RECT units;                      // placement in dialog units, from the template
    RECT pixels;                     // placement in pixels: the renderer's or MoveWindow's
    bool pixelsKnown = false;
    bool iconic = false;
    bool focused = false;
    bool foreground = false;
    int check = BST_UNCHECKED;
    int limitText = 0;
    HICON icon = nullptr;            // icon controls, and a window's large icon
    HICON smallIcon = nullptr;
    int fontHeight = 0;
    int fontWeight = 0;
    std::vector<StringItem> items;  // list box, combo box, tab control
    int selection = -1;
    std::vector<ListColumn> columns;
    std::vector<ListRow> rows;
    std::uint64_t nextRowKey = 1;
    std::shared_ptr<ImageListModel> smallImages;
    DWORD extendedStyle = 0;
    int lower = 0, upper = 100, position = 0;  // spin, progress
    int step = 10;                              // progress
    int buddyId = 0;                            // spin
    SYSTEMTIME time;                            // date and time pickers
    std::shared_ptr<MenuModel> menu;            // a top-level window's menu bar
    bool waitCursor = false;
    bool modal = false;
};

class WindowNode : public std::enable_shared_from_this<WindowNode> {
public:
    WindowNode(NodeRole role, ControlClass controlClass, int id);
    ~WindowNode();
    WindowNode(const WindowNode&) = delete;
    WindowNode& operator=(const WindowNode&) = delete;

    const std::uint64_t serial;
    const NodeRole role;
    const ControlClass controlClass;
    const int id;

    // Runs `change` on the state under the lock and answers its result;
    // then schedules a Sync of the view.
    template <typename F>
    auto Update(F&& change) {
        struct Notify {
            WindowNode* node;
            ~Notify() { node->Changed(); }
        } notify{this};
        std::lock_guard lock(m_mutex);  // released before notify runs
        return change(m_state);
    }
    // Reads under the lock.
    template <typename F>
    auto Read(F&& reader) const {
        std::lock_guard lock(m_mutex);
        return reader(static_cast<const NodeState&>(m_state));
    }
    // Any thread: the renderer's Sync of this node runs soon on the UI thread.
    void Changed();

    // The tree (changed on the UI thread).
    std::shared_ptr<WindowNode> Parent() const;
    std::vector<std::shared_ptr<WindowNode>> Children() const;
    void AddChild(const std::shared_ptr<WindowNode>& child);
    void RemoveChild(const WindowNode* child);
    // Depth first, this node excluded; nullptr when none has the id.
    std::shared_ptr<WindowNode> FindDescendant(int controlId) const;
    // The top-level window this node is in (itself for one).
    std::shared_ptr<WindowNode> TopLevel();

    // The object that takes this node's messages and what GetDlgItem gives.
    CWnd* Handler() const;
    void SetHandler(CWnd* handler);
    CWnd* Wrapper() const;
    void SetWrapper(CWnd* wrapper);

    bool Alive() const { return m_alive.load(); }
    void MarkDestroyed();

    // The renderer's object for this node (UI thread).
    void* view = nullptr;

private:
    mutable std::mutex m_mutex;  // guards m_state, m_parent, m_children, m_handler and m_wrapper, for every thread
    NodeState m_state;
    std::weak_ptr<WindowNode> m_parent;
    std::vector<std::shared_ptr<WindowNode>> m_children;
    CWnd* m_handler = nullptr;
    CWnd* m_wrapper = nullptr;
    std::atomic<bool> m_alive{true};
    std::atomic<bool> m_syncQueued{false};
};

}  // namespace platform::ui
