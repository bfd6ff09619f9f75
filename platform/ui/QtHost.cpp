#include "platform/ui/QtHost.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateEdit>
#include <QDialog>
#include <QEventLoop>
#include <QFileDialog>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSocketNotifier>
#include <QSystemTrayIcon>
#include <QTabBar>
#include <QTimeEdit>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cstdio>
#include <map>

#include "platform/ui/ListCtrl.h"
#include "platform/ui/Menu.h"
#include "platform/ui/TrayIcon.h"
#include "platform/ui/UserInput.h"
#include "platform/ui/WinApp.h"
#include "platform/ui/Wnd.h"

namespace platform::ui {
namespace {

namespace Style = platform::resources::ControlStyle;
namespace DlgStyle = platform::resources::DialogStyle;

const char* const kSerialProperty = "quillonSerial";

QString Q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }
std::string S(const QString& text) { return text.toStdString(); }

// "&File" shows as "File" where Qt draws no mnemonic (labels keep them as
// buddies would need a partner; we strip them).
QString Plain(std::string_view text) {
    QString out;
    const QString in = Q(text);
    for (qsizetype i = 0; i < in.size(); ++i) {
        if (in[i] == '&') {
            if (i + 1 < in.size() && in[i + 1] == '&') {
                out += '&';
                ++i;
            }
            continue;
        }
        out += in[i];
    }
    return out;
}

QPixmap Pixmap(HICON icon, int size) {
    QPixmap pixmap;
    if (icon == nullptr) return pixmap;
    if (const auto* image = icon->images.BestImage(size)) {
        pixmap.loadFromData(image->png.data(), static_cast<uint>(image->png.size()), "PNG");
    }
    return pixmap;
}

QIcon Icon(HICON icon) {
    QIcon out;
    if (icon == nullptr) return out;
    for (const auto& image : icon->images.images) {
        QPixmap pixmap;
        if (pixmap.loadFromData(image.png.data(), static_cast<uint>(image.png.size()), "PNG")) out.addPixmap(pixmap);
    }
    return out;
}

UINT VirtualKey(const QKeyEvent& event) {
    const int key = event.key();
    if (key >= Qt::Key_A && key <= Qt::Key_Z) return static_cast<UINT>('A' + (key - Qt::Key_A));
    if (key >= Qt::Key_0 && key <= Qt::Key_9) return static_cast<UINT>('0' + (key - Qt::Key_0));
    if (key >= Qt::Key_F1 && key <= Qt::Key_F12) return VK_F1 + static_cast<UINT>(key - Qt::Key_F1);
    switch (key) {
        case Qt::Key_Return:
        case Qt::Key_Enter: return VK_RETURN;
        case Qt::Key_Escape: return VK_ESCAPE;
        case Qt::Key_Delete: return VK_DELETE;
        case Qt::Key_Tab: return VK_TAB;
        case Qt::Key_Backspace: return VK_BACK;
        case Qt::Key_Menu: return VK_APPS;
        case Qt::Key_Alt: return VK_MENU;
        case Qt::Key_Shift: return VK_SHIFT;
        case Qt::Key_Control: return VK_CONTROL;
        default: return 0;
    }
}

}  // namespace

struct QtHost::Impl {
    std::unique_ptr<QApplication> app;
    int argc = 1;
    std::vector<std::string> argvText;
    std::vector<char*> argv;
    QObject* waker = nullptr;
    QTimer* wakeTimer = nullptr;
    QObject* keyFilter = nullptr;
    std::map<int, std::unique_ptr<QSocketNotifier>> notifiers;
    std::map<std::uint64_t, std::weak_ptr<WindowNode>> nodes;
    std::map<std::uint64_t, bool> laidOut;
    std::map<TrayIconModel*, QSystemTrayIcon*> trays;
    int syncing = 0;

    std::shared_ptr<WindowNode> NodeOf(const QObject* object) const {
        for (auto* current = object; current != nullptr; current = current->parent()) {
            const QVariant serial = current->property(kSerialProperty);
            if (serial.isValid()) {
                const auto found = nodes.find(serial.toULongLong());
                if (found != nodes.end()) return found->second.lock();
            }
        }
        return nullptr;
    }

    static QWidget* View(const WindowNode& node) { return static_cast<QWidget*>(node.view); }

    // Dialog units to pixels from the font, as dialogs scale with their font.
    static int UnitsX(const QWidget* widget, int units) {
        const QFontMetrics metrics(widget->font());
        return units * metrics.averageCharWidth() / 4;
    }
    static int UnitsY(const QWidget* widget, int units) {
        const QFontMetrics metrics(widget->font());
        return units * metrics.height() / 8;
    }

    QWidget* MakeWidget(const std::shared_ptr<WindowNode>& node, QWidget* parent);
    void BuildChildren(const std::shared_ptr<WindowNode>& node, QWidget* container);
    void Place(const std::shared_ptr<WindowNode>& node);
    void LayOut(const std::shared_ptr<WindowNode>& container);
    void SyncWidget(WindowNode& node);
    void SyncTopLevel(WindowNode& node, QWidget* widget);
    void SyncList(WindowNode& node, QTreeWidget* tree);
    void RebuildMenuBar(WindowNode& node, QWidget* widget);
    void FillMenu(QMenu* menu, const MenuModel& model, const std::shared_ptr<WindowNode>& owner, int index);
};

namespace {

// A top-level window. Its close box, keys, moves and resizes go to the
// model; Qt's own Escape and Enter handling is left out, because the
// model's filters decide about them.
class TopWindow final : public QDialog {
public:
    TopWindow(QtHost::Impl& impl, std::weak_ptr<WindowNode> node) : QDialog(nullptr), m_impl(impl), m_node(std::move(node)) {}
    QWidget* content = nullptr;
    QMenuBar* menuBar = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override {
        event->ignore();
        if (auto node = m_node.lock()) input::Close(node);
    }
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            event->accept();
            return;
        }
        QDialog::keyPressEvent(event);
    }
    void resizeEvent(QResizeEvent* event) override {
        QDialog::resizeEvent(event);
        if (m_impl.syncing == 0) {
            if (auto node = m_node.lock()) input::Resized(node, width(), height(), isMinimized());
        }
    }
    void moveEvent(QMoveEvent* event) override {
        QDialog::moveEvent(event);
        if (m_impl.syncing == 0 && !isMinimized()) {
            if (auto node = m_node.lock()) input::Moved(node, x(), y());
        }
    }
    void changeEvent(QEvent* event) override {
        QDialog::changeEvent(event);
        if (event->type() == QEvent::WindowStateChange && m_impl.syncing == 0) {
            if (auto node = m_node.lock()) input::Resized(node, width(), height(), isMinimized());
        }
    }

private:
    QtHost::Impl& m_impl;
    std::weak_ptr<WindowNode> m_node;
};

// Sends key presses to the model's filter chain first.
class KeyFilter final : public QObject {
public:
    explicit KeyFilter(QtHost::Impl& impl) : m_impl(impl) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            const UINT vk = VirtualKey(*key);
            if (vk != 0 && !key->isAutoRepeat()) {
                auto node = m_impl.NodeOf(watched);
                if (node && input::KeyDown(node, vk, (key->modifiers() & Qt::AltModifier) != 0)) return true;
            }
        }
        if (event->type() == QEvent::FocusIn) {
            if (auto node = m_impl.NodeOf(watched); node && node->role == NodeRole::Control) {
                if (CWnd* wrapper = node->Wrapper(); wrapper != nullptr && GetFocusWindow() != wrapper) wrapper->SetFocus();
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QtHost::Impl& m_impl;
};

// Two arrows that move a spin control.
class SpinArrows final : public QWidget {
public:
    explicit SpinArrows(std::weak_ptr<WindowNode> node, QWidget* parent) : QWidget(parent) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        for (int delta : {1, -1}) {
            auto* button = new QToolButton(this);
            button->setArrowType(delta > 0 ? Qt::UpArrow : Qt::DownArrow);
            button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
            layout->addWidget(button);
            QObject::connect(button, &QToolButton::clicked, [node, delta] {
                auto target = node.lock();
                if (!target) return;
                const int position = target->Read([](const NodeState& state) { return state.position; });
                // The arrows follow the range's direction, as Win32's do.
                const bool inverted = target->Read([](const NodeState& state) { return state.lower > state.upper; });
                input::Spin(target, position + (inverted ? -delta : delta));
            });
        }
    }
};

}  // namespace

QWidget* QtHost::Impl::MakeWidget(const std::shared_ptr<WindowNode>& node, QWidget* parent) {
    std::weak_ptr<WindowNode> weak = node;
    const DWORD style = node->Read([](const NodeState& state) { return state.style; });
    QWidget* widget = nullptr;
    if (node->role == NodeRole::Page || node->role == NodeRole::Sheet) {
        widget = new QWidget(parent);
    } else {
        switch (node->controlClass) {
            case ControlClass::Button: {
                auto* button = new QPushButton(parent);
                button->setAutoDefault(false);
                QObject::connect(button, &QPushButton::clicked, [weak] {
                    if (auto target = weak.lock()) input::Click(target);
                });
                widget = button;
                break;
            }
            case ControlClass::CheckBox: {
                auto* box = new QCheckBox(parent);
                QObject::connect(box, &QCheckBox::clicked, [weak, box, this] {
                    if (auto target = weak.lock()) {
                        // The model toggles; the widget shows the model's state.
                        input::Click(target);
                        ++syncing;
                        box->setChecked(target->Read([](const NodeState& state) { return state.check == BST_CHECKED; }));
                        --syncing;
                    }
                });
                widget = box;
                break;
            }
            case ControlClass::Radio: {
                auto* radio = new QRadioButton(parent);
                radio->setAutoExclusive(false);
                QObject::connect(radio, &QRadioButton::clicked, [weak] {
                    if (auto target = weak.lock()) input::Click(target);
                });
                widget = radio;
                break;
            }
            case ControlClass::Static: {
                auto* label = new QLabel(parent);
                label->setWordWrap(true);
                label->setAlignment(((style & Style::AlignCenter) != 0 ? Qt::AlignHCenter
                                     : (style & Style::AlignRight) != 0 ? Qt::AlignRight
                                                                        : Qt::AlignLeft) |
                                    Qt::AlignTop);
                if ((style & Style::Sunken) != 0) label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
                widget = label;
                break;
            }
            case ControlClass::Icon: {
                auto* label = new QLabel(parent);
                label->setAlignment(Qt::AlignCenter);
                widget = label;
                break;
            }
            case ControlClass::Edit: {
                if ((style & Style::Multiline) != 0) {
                    auto* edit = new QPlainTextEdit(parent);
                    QObject::connect(edit, &QPlainTextEdit::textChanged, [weak, edit, this] {
                        if (syncing > 0) return;
                        if (auto target = weak.lock()) input::TypeText(target, S(edit->toPlainText()));
                    });
                    widget = edit;
                } else {
                    auto* edit = new QLineEdit(parent);
                    if ((style & Style::Password) != 0) edit->setEchoMode(QLineEdit::Password);
                    if ((style & Style::AlignRight) != 0) edit->setAlignment(Qt::AlignRight);
                    QObject::connect(edit, &QLineEdit::textEdited, [weak](const QString& text) {
                        if (auto target = weak.lock()) input::TypeText(target, S(text));
                    });
                    widget = edit;
                }
                break;
            }
            case ControlClass::Spin: widget = new SpinArrows(weak, parent); break;
            case ControlClass::ListBox: {
                auto* list = new QListWidget(parent);
                QObject::connect(list, &QListWidget::currentRowChanged, [weak, this](int row) {
                    if (syncing > 0) return;
                    if (auto target = weak.lock()) input::SelectItem(target, row);
                });
                widget = list;
                break;
            }
            case ControlClass::ComboBox: {
                auto* combo = new QComboBox(parent);
                combo->setEditable((style & Style::DropDownList) == 0);
                QObject::connect(combo, qOverload<int>(&QComboBox::activated), [weak](int index) {
                    if (auto target = weak.lock()) input::SelectItem(target, index);
                });
                widget = combo;
                break;
            }
            case ControlClass::ListView: {
                auto* tree = new QTreeWidget(parent);
                tree->setRootIsDecorated(false);
                tree->setUniformRowHeights(true);
                tree->setAllColumnsShowFocus(true);
                tree->setSelectionMode((style & Style::SingleSelection) != 0 ? QAbstractItemView::SingleSelection
                                                                              : QAbstractItemView::ExtendedSelection);
                tree->setContextMenuPolicy(Qt::CustomContextMenu);
                tree->header()->setSectionsClickable(true);
                tree->header()->setStretchLastSection(false);
                QObject::connect(tree, &QTreeWidget::itemSelectionChanged, [weak, tree, this] {
                    if (syncing > 0) return;
                    if (auto target = weak.lock()) {
                        const auto* item = tree->currentItem();
                        input::SelectRow(target, item != nullptr ? tree->indexOfTopLevelItem(const_cast<QTreeWidgetItem*>(item)) : -1);
                    }
                });
                QObject::connect(tree, &QTreeWidget::itemDoubleClicked, [weak, tree](QTreeWidgetItem* item, int) {
                    if (auto target = weak.lock()) input::DoubleClickRow(target, tree->indexOfTopLevelItem(item));
                });
                QObject::connect(tree, &QTreeWidget::customContextMenuRequested, [weak, tree](const QPoint& at) {
                    auto target = weak.lock();
                    if (!target) return;
                    const QPoint global = tree->viewport()->mapToGlobal(at);
                    QTreeWidgetItem* item = tree->itemAt(at);
                    input::RightClickRow(target, item != nullptr ? tree->indexOfTopLevelItem(item) : -1, POINT{global.x(), global.y()});
                });
                QObject::connect(tree->header(), &QHeaderView::sectionClicked, [weak](int column) {
                    if (auto target = weak.lock()) input::ClickColumn(target, column);
                });
                QObject::connect(tree->header(), &QHeaderView::sectionResized, [weak, this](int column, int, int size) {
                    if (syncing > 0) return;
                    if (auto target = weak.lock()) input::ResizeColumn(target, column, size);
                });
                widget = tree;
                break;
            }
            case ControlClass::DateTime: {
                QDateTimeEdit* edit = (style & Style::TimeFormat) != 0 ? static_cast<QDateTimeEdit*>(new QTimeEdit(parent))
                                                                       : static_cast<QDateTimeEdit*>(new QDateEdit(parent));
                if ((style & Style::TimeFormat) == 0) edit->setCalendarPopup(true);
                QObject::connect(edit, &QDateTimeEdit::dateTimeChanged, [weak, this](const QDateTime& value) {
                    if (syncing > 0) return;
                    auto target = weak.lock();
                    if (!target) return;
                    SYSTEMTIME time = target->Read([](const NodeState& state) { return state.time; });
                    const QDate date = value.date();
                    const QTime clock = value.time();
                    time.wYear = static_cast<WORD>(date.year());
                    time.wMonth = static_cast<WORD>(date.month());
                    time.wDay = static_cast<WORD>(date.day());
                    time.wDayOfWeek = static_cast<WORD>(date.dayOfWeek() % 7);
                    time.wHour = static_cast<WORD>(clock.hour());
                    time.wMinute = static_cast<WORD>(clock.minute());
                    time.wSecond = static_cast<WORD>(clock.second());
                    input::SetDateTime(target, time);
                });
                widget = edit;
                break;
            }
            case ControlClass::Group: widget = new QGroupBox(parent); break;
            case ControlClass::Progress: widget = new QProgressBar(parent); break;
            case ControlClass::Tab: {
                auto* tabs = new QTabBar(parent);
                tabs->setDrawBase(true);
                QObject::connect(tabs, &QTabBar::currentChanged, [weak, tabs, this](int index) {
                    if (syncing > 0) return;
                    auto target = weak.lock();
                    if (!target) return;
                    if (!input::SelectTab(target, index)) {
                        // Refused: back to the model's page.
                        ++syncing;
                        tabs->setCurrentIndex(target->Read([](const NodeState& state) { return state.selection; }));
                        --syncing;
                    }
                });
                widget = tabs;
                break;
            }
        }
    }
    widget->setProperty(kSerialProperty, QVariant::fromValue<qulonglong>(node->serial));
    nodes[node->serial] = node;
    node->view = widget;
    return widget;
}

void QtHost::Impl::BuildChildren(const std::shared_ptr<WindowNode>& node, QWidget* container) {
    for (const auto& child : node->Children()) {
        QWidget* widget = View(*child);
        if (widget == nullptr) widget = MakeWidget(child, container);
        Place(child);
        if (child->role != NodeRole::Control) BuildChildren(child, widget);
        SyncWidget(*child);
    }
}

void QtHost::Impl::Place(const std::shared_ptr<WindowNode>& node) {
    QWidget* widget = View(*node);
    if (widget == nullptr || widget->parentWidget() == nullptr) return;
    const RECT units = node->Read([](const NodeState& state) { return state.units; });
    const QWidget* reference = widget->parentWidget();
    widget->setGeometry(UnitsX(reference, units.left), UnitsY(reference, units.top), std::max(UnitsX(reference, units.Width()), 1),
                        std::max(UnitsY(reference, units.Height()), 1));
}

void QtHost::Impl::LayOut(const std::shared_ptr<WindowNode>& container) {
    // Longer translations: a text that does not fit widens its control,
    // and what stands to its right on the same row moves over.
    struct Item {
        std::shared_ptr<WindowNode> node;
        QRect rect;
    };
    std::vector<Item> items;
    for (const auto& child : container->Children()) {
        if (QWidget* widget = View(*child)) items.push_back({child, widget->geometry()});
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
        auto& item = items[i];
        const ControlClass kind = item.node->controlClass;
        if (item.node->role != NodeRole::Control) continue;
        int padding;
        switch (kind) {
            case ControlClass::Button: padding = 16; break;
            case ControlClass::CheckBox:
            case ControlClass::Radio: padding = 26; break;
            case ControlClass::Static: padding = 4; break;
            default: continue;
        }
        const std::string text = item.node->Read([](const NodeState& state) { return state.text; });
        if (text.empty()) continue;
        QWidget* widget = View(*item.node);
        const QFontMetrics metrics(widget->font());
        int needed = 0;
        for (const QString& line : Plain(text).split('\n')) needed = std::max(needed, metrics.horizontalAdvance(line) + padding);
        // A wrapping label with room for more lines is left to wrap.
        const bool roomToWrap = kind == ControlClass::Static && item.rect.height() >= 2 * metrics.height();
        if (needed <= item.rect.width() || roomToWrap) continue;
        const int delta = needed - item.rect.width();
        const QRect original = item.rect;
        item.rect.setWidth(needed);
        for (auto& other : items) {
            if (&other == &item) continue;
            const bool sameRow = other.rect.top() < original.bottom() && other.rect.bottom() > original.top();
            if (sameRow && other.rect.left() >= original.right()) other.rect.translate(delta, 0);
        }
    }
    int right = 0, bottom = 0;
    for (const auto& item : items) {
        View(*item.node)->setGeometry(item.rect);
        right = std::max(right, item.rect.right());
        bottom = std::max(bottom, item.rect.bottom());
    }
    if (QWidget* widget = View(*container)) {
        auto* top = dynamic_cast<TopWindow*>(widget);
        QWidget* area = top != nullptr ? top->content : widget;
        const QSize wanted(std::max(area->width(), right + 6), std::max(area->height(), bottom + 6));
        if (wanted != area->size()) {
            area->setMinimumSize(wanted);
            if (top == nullptr) area->resize(wanted);
        }
    }
}

void QtHost::Impl::FillMenu(QMenu* menu, const MenuModel& model, const std::shared_ptr<WindowNode>& owner, int index) {
    std::weak_ptr<WindowNode> weak = owner;
    for (const auto& entry : model.entries) {
        if ((entry.flags & MF_SEPARATOR) != 0) {
            menu->addSeparator();
            continue;
        }
        if (entry.popup) {
            QMenu* sub = menu->addMenu(Q(entry.text));
            FillMenu(sub, *entry.popup, owner, index);
            continue;
        }
        QAction* action = menu->addAction(Q(entry.text));
        action->setEnabled((entry.flags & (MF_GRAYED | MF_DISABLED)) == 0);
        action->setCheckable((entry.flags & MF_CHECKED) != 0);
        action->setChecked((entry.flags & MF_CHECKED) != 0);
        if ((entry.flags & MF_DEFAULT) != 0) {
            QFont bold = action->font();
            bold.setBold(true);
            action->setFont(bold);
        }
        action->setData(QVariant::fromValue<uint>(entry.id));
    }
}

void QtHost::Impl::RebuildMenuBar(WindowNode& node, QWidget* widget) {
    auto* top = dynamic_cast<TopWindow*>(widget);
    if (top == nullptr) return;
    auto menu = node.Read([](const NodeState& state) { return state.menu; });
    if (!menu) {
        if (top->menuBar != nullptr) top->menuBar->hide();
        return;
    }
    if (top->menuBar == nullptr) {
        top->menuBar = new QMenuBar(top);
        top->layout()->setMenuBar(top->menuBar);
    }
    top->menuBar->clear();
    top->menuBar->show();
    auto owner = node.shared_from_this();
    std::weak_ptr<WindowNode> weak = owner;
    for (std::size_t i = 0; i < menu->entries.size(); ++i) {
        const auto& entry = menu->entries[i];
        if (entry.popup) {
            QMenu* popup = top->menuBar->addMenu(Q(entry.text));
            FillMenu(popup, *entry.popup, owner, static_cast<int>(i));
            auto model = entry.popup;
            QObject::connect(popup, &QMenu::aboutToShow, [weak, model, i] {
                auto target = weak.lock();
                if (!target || target->Handler() == nullptr) return;
                CMenu handle(model);
                target->Handler()->WindowProc(WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(&handle),
                                              MAKELPARAM(static_cast<WORD>(i), FALSE));
            });
            QObject::connect(popup, &QMenu::triggered, [weak](QAction* action) {
                if (auto target = weak.lock(); target && target->Handler() != nullptr) {
                    target->Handler()->PostMessage(WM_COMMAND, MAKEWPARAM(static_cast<WORD>(action->data().toUInt()), 0), 0);
                }
            });
        } else if ((entry.flags & MF_SEPARATOR) == 0) {
            QAction* action = top->menuBar->addAction(Q(entry.text));
            action->setEnabled((entry.flags & (MF_GRAYED | MF_DISABLED)) == 0);
            const UINT id = entry.id;
            QObject::connect(action, &QAction::triggered, [weak, id] {
                if (auto target = weak.lock(); target && target->Handler() != nullptr) {
                    target->Handler()->PostMessage(WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), 0), 0);
                }
            });
        }
    }
}

void QtHost::Impl::SyncTopLevel(WindowNode& node, QWidget* widget) {
    const NodeState state = node.Read([](const NodeState& s) { return s; });
    widget->setWindowTitle(Q(state.text));
    if (state.icon != nullptr) widget->setWindowIcon(Icon(state.icon));
    widget->setEnabled(state.enabled);
    RebuildMenuBar(node, widget);
    if (state.modal) widget->setWindowModality(Qt::ApplicationModal);
    if (state.pixelsKnown && state.pixels.Width() > 0 && widget->geometry() != QRect(state.pixels.left, state.pixels.top, state.pixels.Width(), state.pixels.Height())) {
        widget->setGeometry(state.pixels.left, state.pixels.top, state.pixels.Width(), state.pixels.Height());
    }
    if (state.visible && !laidOut[node.serial]) {
        laidOut[node.serial] = true;
        LayOut(node.shared_from_this());
        widget->adjustSize();
        if (!state.pixelsKnown) {
            if (const QScreen* screen = QGuiApplication::primaryScreen()) {
                const QRect area = screen->availableGeometry();
                widget->move(area.center() - QPoint(widget->width() / 2, widget->height() / 2));
            }
        }
    }
    if (!state.visible) {
        widget->hide();
    } else if (state.iconic) {
        if (!widget->isMinimized()) widget->showMinimized();
    } else if (!widget->isVisible() || widget->isMinimized()) {
        widget->showNormal();
    }
    if (state.foreground) {
        widget->raise();
        widget->activateWindow();
        node.Update([](NodeState& s) { s.foreground = false; });
    }
}

void QtHost::Impl::SyncList(WindowNode& node, QTreeWidget* tree) {
    const NodeState state = node.Read([](const NodeState& s) { return s; });
    QStringList headers;
    for (const auto& column : state.columns) headers << Plain(column.title);
    if (tree->columnCount() != static_cast<int>(state.columns.size()) || tree->headerItem()->text(0) != (headers.isEmpty() ? QString() : headers[0])) {
        tree->setColumnCount(std::max<int>(1, static_cast<int>(state.columns.size())));
        tree->setHeaderLabels(headers);
    }
    for (std::size_t c = 0; c < state.columns.size(); ++c) {
        if (tree->columnWidth(static_cast<int>(c)) != state.columns[c].width) tree->setColumnWidth(static_cast<int>(c), state.columns[c].width);
    }
    std::vector<HICON> images;
    if (state.smallImages) {
        std::lock_guard lock(state.smallImages->mutex);
        images = state.smallImages->images;
    }
    // Rows are matched by key: a sort or an insert moves items instead of
    // rebuilding them all.
    bool same = tree->topLevelItemCount() == static_cast<int>(state.rows.size());
    for (int i = 0; same && i < tree->topLevelItemCount(); ++i) {
        same = tree->topLevelItem(i)->data(0, Qt::UserRole).toULongLong() == state.rows[static_cast<std::size_t>(i)].key;
    }
    if (!same) {
        std::map<std::uint64_t, QTreeWidgetItem*> existing;
        while (tree->topLevelItemCount() > 0) {
            QTreeWidgetItem* item = tree->takeTopLevelItem(0);
            existing[item->data(0, Qt::UserRole).toULongLong()] = item;
        }
        for (const auto& row : state.rows) {
            QTreeWidgetItem* item;
            if (auto found = existing.find(row.key); found != existing.end()) {
                item = found->second;
                existing.erase(found);
            } else {
                item = new QTreeWidgetItem();
                item->setData(0, Qt::UserRole, QVariant::fromValue<qulonglong>(row.key));
            }
            tree->addTopLevelItem(item);
        }
        for (auto& [key, item] : existing) delete item;
    }
    for (std::size_t i = 0; i < state.rows.size(); ++i) {
        const auto& row = state.rows[i];
        QTreeWidgetItem* item = tree->topLevelItem(static_cast<int>(i));
        for (std::size_t c = 0; c < row.texts.size() && c < std::max<std::size_t>(1, state.columns.size()); ++c) {
            const QString text = Q(row.texts[c]);
            if (item->text(static_cast<int>(c)) != text) item->setText(static_cast<int>(c), text);
        }
        if (row.image >= 0 && static_cast<std::size_t>(row.image) < images.size()) item->setIcon(0, Icon(images[static_cast<std::size_t>(row.image)]));
        item->setSelected((row.state & LVIS_SELECTED) != 0);
        if ((row.state & LVIS_FOCUSED) != 0) tree->setCurrentItem(item, 0, QItemSelectionModel::NoUpdate);
    }
}

void QtHost::Impl::SyncWidget(WindowNode& node) {
    QWidget* widget = View(node);
    if (widget == nullptr) return;
    ++syncing;
    if (node.role == NodeRole::TopLevel) {
        SyncTopLevel(node, widget);
        --syncing;
        return;
    }
    const NodeState state = node.Read([](const NodeState& s) { return s; });
    if (state.visible && node.role == NodeRole::Page && !laidOut[node.serial]) {
        laidOut[node.serial] = true;
        LayOut(node.shared_from_this());
    }
    widget->setVisible(state.visible);
    widget->setEnabled(state.enabled);
    if (state.fontHeight > 0 || state.fontWeight > 0) {
        QFont font = widget->font();
        if (state.fontHeight > 0) font.setPixelSize(state.fontHeight);
        if (state.fontWeight > 0) font.setWeight(state.fontWeight >= 700 ? QFont::Bold : QFont::Normal);
        widget->setFont(font);
    }
    if (state.focused && !widget->hasFocus()) widget->setFocus();
    const QString text = Q(state.text);
    if (auto* button = dynamic_cast<QAbstractButton*>(widget)) {
        if (button->text() != text) button->setText(text);
        if (auto* toggle = dynamic_cast<QCheckBox*>(widget)) toggle->setChecked(state.check == BST_CHECKED);
        if (auto* radio = dynamic_cast<QRadioButton*>(widget)) radio->setChecked(state.check == BST_CHECKED);
        if (auto* push = dynamic_cast<QPushButton*>(widget)) push->setDefault((state.style & Style::Default) != 0);
    } else if (auto* label = dynamic_cast<QLabel*>(widget)) {
        if (node.controlClass == ControlClass::Icon) {
            const int side = std::min(std::max(label->width(), 16), std::max(label->height(), 16));
            label->setPixmap(Pixmap(state.icon, side > 24 ? 32 : 16));
        } else if (label->text() != Plain(state.text)) {
            label->setText(Plain(state.text));
        }
    } else if (auto* line = dynamic_cast<QLineEdit*>(widget)) {
        if (line->text() != text) line->setText(text);
        line->setReadOnly((state.style & Style::ReadOnly) != 0);
        line->setMaxLength(state.limitText > 0 ? state.limitText : 32767);
    } else if (auto* plain = dynamic_cast<QPlainTextEdit*>(widget)) {
        if (plain->toPlainText() != text) plain->setPlainText(text);
        plain->setReadOnly((state.style & Style::ReadOnly) != 0);
    } else if (auto* list = dynamic_cast<QListWidget*>(widget)) {
        bool same = list->count() == static_cast<int>(state.items.size());
        for (int i = 0; same && i < list->count(); ++i) same = list->item(i)->text() == Q(state.items[static_cast<std::size_t>(i)].text);
        if (!same) {
            list->clear();
            for (const auto& item : state.items) list->addItem(Q(item.text));
        }
        list->setCurrentRow(state.selection);
    } else if (auto* combo = dynamic_cast<QComboBox*>(widget)) {
        bool same = combo->count() == static_cast<int>(state.items.size());
        for (int i = 0; same && i < combo->count(); ++i) same = combo->itemText(i) == Q(state.items[static_cast<std::size_t>(i)].text);
        if (!same) {
            combo->clear();
            for (const auto& item : state.items) combo->addItem(Q(item.text));
        }
        combo->setCurrentIndex(state.selection);
        if (combo->isEditable() && combo->currentText() != text && state.selection < 0) combo->setEditText(text);
    } else if (auto* tree = dynamic_cast<QTreeWidget*>(widget)) {
        SyncList(node, tree);
    } else if (auto* picker = dynamic_cast<QDateTimeEdit*>(widget)) {
        const SYSTEMTIME& t = state.time;
        if (t.wYear != 0) {
            const QDateTime value(QDate(t.wYear, t.wMonth, t.wDay), QTime(t.wHour, t.wMinute, t.wSecond));
            if (picker->dateTime() != value) picker->setDateTime(value);
        }
    } else if (auto* group = dynamic_cast<QGroupBox*>(widget)) {
        group->setTitle(Plain(state.text));
    } else if (auto* progress = dynamic_cast<QProgressBar*>(widget)) {
        progress->setRange(std::min(state.lower, state.upper), std::max(state.lower, state.upper));
        progress->setValue(state.position);
    } else if (auto* tabs = dynamic_cast<QTabBar*>(widget)) {
        while (tabs->count() > static_cast<int>(state.items.size())) tabs->removeTab(tabs->count() - 1);
        for (std::size_t i = 0; i < state.items.size(); ++i) {
            if (static_cast<int>(i) >= tabs->count()) tabs->addTab(Plain(state.items[i].text));
            else if (tabs->tabText(static_cast<int>(i)) != Plain(state.items[i].text)) tabs->setTabText(static_cast<int>(i), Plain(state.items[i].text));
        }
        if (state.selection >= 0) tabs->setCurrentIndex(state.selection);
    }
    --syncing;
}

std::unique_ptr<QtHost> QtHost::Create(int argc, char** argv) {
    std::unique_ptr<QtHost> host(new QtHost());
    host->m_impl = std::make_unique<Impl>();
    Impl& impl = *host->m_impl;
    // Qt keeps references to argc and argv for the application's life.
    impl.argvText.assign(argv, argv + std::max(argc, 0));
    if (impl.argvText.empty()) impl.argvText.emplace_back("quillon");
    for (auto& text : impl.argvText) impl.argv.push_back(text.data());
    impl.argv.push_back(nullptr);
    impl.argc = static_cast<int>(impl.argvText.size());
    if (QApplication::instance() == nullptr) {
        const char* platformName = std::getenv("QT_QPA_PLATFORM");
        const bool offscreen = platformName != nullptr && std::string_view(platformName) == "offscreen";
        if (!offscreen && std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) {
            std::fprintf(stderr, "QtHost::Create - no display (set DISPLAY, or QT_QPA_PLATFORM=offscreen)\n");
            return nullptr;
        }
        impl.app = std::make_unique<QApplication>(impl.argc, impl.argv.data());
    }
    QApplication::setQuitOnLastWindowClosed(false);
    impl.waker = new QObject();
    impl.wakeTimer = new QTimer(impl.waker);
    impl.wakeTimer->setSingleShot(true);
    impl.keyFilter = new KeyFilter(impl);
    QApplication::instance()->installEventFilter(impl.keyFilter);
    return host;
}

QtHost::~QtHost() {
    for (auto& [model, tray] : m_impl->trays) delete tray;
    m_impl->notifiers.clear();
    delete m_impl->waker;
    delete m_impl->keyFilter;
    // Widgets whose deletion was deferred, and windows still open, go now:
    // the application does not outlive this host.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (QWidget* widget : QApplication::topLevelWidgets()) delete widget;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void QtHost::Created(WindowNode& topLevel) {
    auto node = topLevel.shared_from_this();
    auto* window = new TopWindow(*m_impl, node);
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    const DWORD style = node->Read([](const NodeState& state) { return state.style; });
    Qt::WindowFlags flags = Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;
    if ((style & DlgStyle::MinimizeBox) != 0) flags |= Qt::WindowMinimizeButtonHint;
    if ((style & DlgStyle::MaximizeBox) != 0) flags |= Qt::WindowMaximizeButtonHint;
    window->setWindowFlags(flags);
    window->setProperty(kSerialProperty, QVariant::fromValue<qulonglong>(node->serial));
    m_impl->nodes[node->serial] = node;
    node->view = window;
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    window->content = new QWidget(window);
    layout->addWidget(window->content);
    const RECT units = node->Read([](const NodeState& state) { return state.units; });
    window->content->setMinimumSize(Impl::UnitsX(window, units.Width()), Impl::UnitsY(window, units.Height()));
    if ((style & DlgStyle::Resizable) == 0) layout->setSizeConstraint(QLayout::SetFixedSize);
    m_impl->BuildChildren(node, window->content);
    Sync(topLevel);
}

void QtHost::ChildrenAdded(WindowNode& parent) {
    QWidget* widget = Impl::View(parent);
    if (widget == nullptr) return;
    if (auto* top = dynamic_cast<TopWindow*>(widget)) widget = top->content;
    m_impl->BuildChildren(parent.shared_from_this(), widget);
}

void QtHost::Sync(WindowNode& node) { m_impl->SyncWidget(node); }

void QtHost::Destroyed(WindowNode& node) {
    QWidget* widget = Impl::View(node);
    node.view = nullptr;
    m_impl->nodes.erase(node.serial);
    m_impl->laidOut.erase(node.serial);
    std::function<void(WindowNode&)> forget = [&](WindowNode& current) {
        for (const auto& child : current.Children()) {
            child->view = nullptr;
            m_impl->nodes.erase(child->serial);
            m_impl->laidOut.erase(child->serial);
            forget(*child);
        }
    };
    forget(node);
    if (widget != nullptr) {
        widget->hide();
        widget->deleteLater();
    }
}

void QtHost::ModalStarted(WindowNode& topLevel) { Sync(topLevel); }

void QtHost::ModalEnded(WindowNode& /*topLevel*/) {}

int QtHost::ShowMessageBox(WindowNode* owner, std::string_view text, std::string_view caption, UINT type) {
    QWidget* parent = owner != nullptr ? Impl::View(*owner->TopLevel()) : QApplication::activeWindow();
    QMessageBox box(parent);
    box.setWindowTitle(Q(caption));
    box.setText(Q(text));
    switch (type & MB_ICONMASK) {
        case MB_ICONSTOP: box.setIcon(QMessageBox::Critical); break;
        case MB_ICONQUESTION: box.setIcon(QMessageBox::Question); break;
        case MB_ICONWARNING: box.setIcon(QMessageBox::Warning); break;
        case MB_ICONINFORMATION: box.setIcon(QMessageBox::Information); break;
        default: break;
    }
    struct Choice {
        QMessageBox::StandardButton button;
        int answer;
    };
    std::vector<Choice> choices;
    switch (type & MB_TYPEMASK) {
        case MB_OKCANCEL: choices = {{QMessageBox::Ok, IDOK}, {QMessageBox::Cancel, IDCANCEL}}; break;
        case MB_YESNO: choices = {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}}; break;
        case MB_YESNOCANCEL: choices = {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}, {QMessageBox::Cancel, IDCANCEL}}; break;
        case MB_RETRYCANCEL: choices = {{QMessageBox::Retry, IDRETRY}, {QMessageBox::Cancel, IDCANCEL}}; break;
        case MB_ABORTRETRYIGNORE: choices = {{QMessageBox::Abort, IDABORT}, {QMessageBox::Retry, IDRETRY}, {QMessageBox::Ignore, IDIGNORE}}; break;
        default: choices = {{QMessageBox::Ok, IDOK}}; break;
    }
    QMessageBox::StandardButtons buttons;
    for (const auto& choice : choices) buttons |= choice.button;
    box.setStandardButtons(buttons);
    box.setDefaultButton(choices[(type & MB_DEFBUTTON2) != 0 && choices.size() > 1 ? 1 : 0].button);
    box.setWindowModality(Qt::ApplicationModal);
    bool answered = false;
    QObject::connect(&box, &QMessageBox::finished, [&answered](int) { answered = true; });
    box.show();
    if ((type & MB_SETFOREGROUND) != 0) {
        box.raise();
        box.activateWindow();
    }
    MessageLoop::Instance().RunUntil([&answered] { return answered; });
    if (!answered) return IDCANCEL;  // the program is quitting
    QAbstractButton* clicked = box.clickedButton();
    for (const auto& choice : choices) {
        if (clicked == box.button(choice.button)) return choice.answer;
    }
    // Closed without a button: Cancel where there is one, else the only one.
    for (const auto& choice : choices) {
        if (choice.answer == IDCANCEL) return IDCANCEL;
    }
    return choices.size() == 1 ? choices[0].answer : IDCANCEL;
}

UINT QtHost::TrackPopupMenu(const std::shared_ptr<MenuModel>& menu, POINT at, WindowNode* owner) {
    if (!menu) return 0;
    QMenu popup(owner != nullptr ? Impl::View(*owner->TopLevel()) : nullptr);
    m_impl->FillMenu(&popup, *menu, owner != nullptr ? owner->shared_from_this() : nullptr, 0);
    UINT chosen = 0;
    bool closed = false;
    QObject::connect(&popup, &QMenu::triggered, [&chosen](QAction* action) { chosen = action->data().toUInt(); });
    // The choice arrives after the menu hides: the end waits a round.
    QObject::connect(&popup, &QMenu::aboutToHide, [&closed] { QTimer::singleShot(0, [&closed] { closed = true; }); });
    popup.popup(QPoint(at.x, at.y));
    MessageLoop::Instance().RunUntil([&closed] { return closed; });
    return chosen;
}

std::string QtHost::BrowseForFolder(std::string_view title, WindowNode* owner) {
    QFileDialog dialog(owner != nullptr ? Impl::View(*owner->TopLevel()) : nullptr, Q(title));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setWindowModality(Qt::ApplicationModal);
    bool done = false;
    std::string chosen;
    QObject::connect(&dialog, &QFileDialog::fileSelected, [&chosen](const QString& path) { chosen = S(path); });
    QObject::connect(&dialog, &QDialog::finished, [&done](int) { done = true; });
    dialog.show();
    MessageLoop::Instance().RunUntil([&done] { return done; });
    return chosen;
}

void QtHost::TrayChanged(TrayIconModel& tray) {
    auto found = m_impl->trays.find(&tray);
    if (tray.removed) {
        if (found != m_impl->trays.end()) {
            delete found->second;
            m_impl->trays.erase(found);
        }
        return;
    }
    QSystemTrayIcon* icon;
    if (found == m_impl->trays.end()) {
        icon = new QSystemTrayIcon();
        m_impl->trays[&tray] = icon;
        const HWND window = tray.window;
        const UINT id = tray.id;
        QObject::connect(icon, &QSystemTrayIcon::activated, [window, id](QSystemTrayIcon::ActivationReason reason) {
            for (const auto& model : TrayIcons()) {
                if (model->window != window || model->id != id) continue;
                const UINT mouse = reason == QSystemTrayIcon::Context       ? WM_RBUTTONUP
                                   : reason == QSystemTrayIcon::DoubleClick ? WM_LBUTTONDBLCLK
                                                                            : WM_LBUTTONUP;
                TrayIconClicked(*model, mouse);
            }
        });
    } else {
        icon = found->second;
    }
    icon->setIcon(Icon(tray.icon));
    icon->setToolTip(Q(tray.tip));
    icon->show();
}

void QtHost::Wake() {
    if (m_impl->waker != nullptr) QCoreApplication::postEvent(m_impl->waker, new QEvent(QEvent::User));
}

void QtHost::Wait(std::chrono::milliseconds timeout) {
    if (timeout.count() <= 0) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        return;
    }
    m_impl->wakeTimer->start(static_cast<int>(timeout.count()));
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    m_impl->wakeTimer->stop();
}

void QtHost::Watch(int fd) {
    auto notifier = std::make_unique<QSocketNotifier>(static_cast<qintptr>(fd), QSocketNotifier::Read);
    m_impl->notifiers[fd] = std::move(notifier);
}

void QtHost::Unwatch(int fd) { m_impl->notifiers.erase(fd); }

bool QtHost::SaveScreenshot(const CWnd& window, const std::filesystem::path& file) {
    if (!window.Node()) return false;
    QWidget* widget = Impl::View(*window.Node()->TopLevel());
    if (widget == nullptr) return false;
    ProcessEvents();
    const QPixmap pixmap = widget->grab();
    return !pixmap.isNull() && pixmap.save(QString::fromStdString(file.string()), "PNG");
}

std::vector<std::string> QtHost::WidgetTexts(const CWnd& window) {
    std::vector<std::string> texts;
    if (!window.Node()) return texts;
    QWidget* widget = Impl::View(*window.Node()->TopLevel());
    if (widget == nullptr) return texts;
    texts.push_back(S(widget->windowTitle()));
    for (QWidget* child : widget->findChildren<QWidget*>()) {
        if (auto* label = qobject_cast<QLabel*>(child)) texts.push_back(S(label->text()));
        else if (auto* button = qobject_cast<QAbstractButton*>(child)) texts.push_back(S(button->text()));
        else if (auto* line = qobject_cast<QLineEdit*>(child)) texts.push_back(S(line->text()));
        else if (auto* group = qobject_cast<QGroupBox*>(child)) texts.push_back(S(group->title()));
        else if (auto* tree = qobject_cast<QTreeWidget*>(child)) {
            for (int i = 0; i < tree->topLevelItemCount(); ++i) {
                for (int c = 0; c < tree->columnCount(); ++c) texts.push_back(S(tree->topLevelItem(i)->text(c)));
            }
        } else if (auto* bar = qobject_cast<QMenuBar*>(child)) {
            for (QAction* action : bar->actions()) texts.push_back(S(action->text()));
        }
    }
    return texts;
}

RECT QtHost::ViewRect(const WindowNode& node) const {
    const QWidget* widget = Impl::View(node);
    if (widget == nullptr) return RECT{};
    const QRect rect = widget->geometry();
    return RECT{rect.left(), rect.top(), rect.left() + rect.width(), rect.top() + rect.height()};
}

void QtHost::ProcessEvents() {
    MessageLoop::Instance().PumpUntilIdle();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    MessageLoop::Instance().PumpUntilIdle();
}

}  // namespace platform::ui
