#include "platform/ui/ListCtrl.h"

#include <algorithm>
#include <unordered_map>

#include "platform/ui/Controls.h"
#include "platform/ui/MessageLoop.h"
#include "platform/win/NoCase.h"

using platform::ui::ListRow;
using platform::ui::NodeState;

BOOL CImageList::Create(int width, int height, UINT /*flags*/, int /*initial*/, int /*grow*/) {
    m_model = std::make_shared<platform::ui::ImageListModel>();
    m_model->width = width;
    m_model->height = height;
    return TRUE;
}

BOOL CImageList::DeleteImageList() {
    const BOOL had = m_model ? TRUE : FALSE;
    m_model.reset();
    return had;
}

int CImageList::Add(HICON icon) {
    if (!m_model) return -1;
    std::lock_guard lock(m_model->mutex);
    m_model->images.push_back(icon);
    return static_cast<int>(m_model->images.size()) - 1;
}

BOOL CImageList::Replace(int index, HICON icon) {
    if (!m_model) return FALSE;
    std::lock_guard lock(m_model->mutex);
    if (index < 0 || index >= static_cast<int>(m_model->images.size())) return FALSE;
    m_model->images[static_cast<std::size_t>(index)] = icon;
    return TRUE;
}

int CImageList::GetImageCount() const {
    if (!m_model) return 0;
    std::lock_guard lock(m_model->mutex);
    return static_cast<int>(m_model->images.size());
}

namespace {

bool ValidRow(const NodeState& state, int index) { return index >= 0 && index < static_cast<int>(state.rows.size()); }

void FitTexts(const NodeState& state, ListRow& row) {
    row.texts.resize(std::max<std::size_t>({state.columns.size(), row.texts.size(), 1}));
}

bool SingleSelection(const NodeState& state) {
    return (state.style & platform::resources::ControlStyle::SingleSelection) != 0;
}

}  // namespace

int CListCtrl::InsertColumn(int column, std::string_view heading, int format, int width, int /*subItem*/) {
    if (!m_node) return -1;
    return m_node->Update([&](NodeState& state) {
        const std::size_t at = std::min<std::size_t>(static_cast<std::size_t>(std::max(column, 0)), state.columns.size());
        state.columns.insert(state.columns.begin() + static_cast<std::ptrdiff_t>(at),
                             {std::string(heading), format, width < 0 ? 100 : width});
        // Rows keep one text per column; the new column's texts are empty.
        for (auto& row : state.rows) {
            if (state.columns.size() == 1) {
                FitTexts(state, row);
                continue;
            }
            row.texts.resize(std::max(row.texts.size(), state.columns.size() - 1));
            row.texts.insert(row.texts.begin() + static_cast<std::ptrdiff_t>(std::min(at, row.texts.size())), std::string());
        }
        return static_cast<int>(at);
    });
}

BOOL CListCtrl::DeleteColumn(int column) {
    if (!m_node) return FALSE;
    return m_node->Update([&](NodeState& state) {
        if (column < 0 || column >= static_cast<int>(state.columns.size())) return FALSE;
        state.columns.erase(state.columns.begin() + column);
        for (auto& row : state.rows) {
            if (static_cast<std::size_t>(column) < row.texts.size() && row.texts.size() > 1) {
                row.texts.erase(row.texts.begin() + column);
            }
        }
        return TRUE;
    });
}

int CListCtrl::GetColumnCount() const {
    return m_node ? m_node->Read([](const NodeState& state) { return static_cast<int>(state.columns.size()); }) : 0;
}

int CListCtrl::GetColumnWidth(int column) const {
    if (!m_node) return 0;
    return m_node->Read([column](const NodeState& state) {
        if (column < 0 || column >= static_cast<int>(state.columns.size())) return 0;
        return state.columns[static_cast<std::size_t>(column)].width;
    });
}

BOOL CListCtrl::SetColumnWidth(int column, int width) {
    if (!m_node) return FALSE;
    return m_node->Update([&](NodeState& state) {
        if (column < 0 || column >= static_cast<int>(state.columns.size())) return FALSE;
        auto& target = state.columns[static_cast<std::size_t>(column)];
        if (width == LVSCW_AUTOSIZE || width == LVSCW_AUTOSIZE_USEHEADER) {
            // Without a view: the widest text at about 7 pixels a character.
            std::size_t longest = width == LVSCW_AUTOSIZE_USEHEADER ? target.title.size() : 0;
            for (const auto& row : state.rows) {
                if (static_cast<std::size_t>(column) < row.texts.size()) longest = std::max(longest, row.texts[static_cast<std::size_t>(column)].size());
            }
            target.width = static_cast<int>(longest) * 7 + 12;
        } else {
            target.width = width;
        }
        return TRUE;
    });
}

std::string CListCtrl::GetColumnText(int column) const {
    if (!m_node) return {};
    return m_node->Read([column](const NodeState& state) {
        if (column < 0 || column >= static_cast<int>(state.columns.size())) return std::string();
        return state.columns[static_cast<std::size_t>(column)].title;
    });
}

int CListCtrl::InsertItem(int index, std::string_view text, int image) {
    LVITEM item;
    item.mask = LVIF_TEXT | (image >= 0 ? LVIF_IMAGE : 0);
    item.iItem = index;
    item.pszText = text;
    item.iImage = image;
    return InsertItem(&item);
}

int CListCtrl::InsertItem(const LVITEM* item) {
    if (!m_node || item == nullptr || item->iSubItem != 0) return -1;
    return m_node->Update([&](NodeState& state) {
        ListRow row;
        row.key = state.nextRowKey++;
        FitTexts(state, row);
        if ((item->mask & LVIF_TEXT) != 0) row.texts[0] = item->pszText;
        if ((item->mask & LVIF_IMAGE) != 0) row.image = item->iImage;
        if ((item->mask & LVIF_PARAM) != 0) row.data = item->lParam;
        if ((item->mask & LVIF_STATE) != 0) row.state = item->state & item->stateMask;
        const std::size_t at = std::min<std::size_t>(static_cast<std::size_t>(std::max(item->iItem, 0)), state.rows.size());
        state.rows.insert(state.rows.begin() + static_cast<std::ptrdiff_t>(at), std::move(row));
        return static_cast<int>(at);
    });
}

BOOL CListCtrl::SetItem(const LVITEM* item) {
    if (!m_node || item == nullptr) return FALSE;
    UINT oldState = 0, newState = 0;
    LPARAM data = 0;
    const BOOL done = m_node->Update([&](NodeState& state) {
        if (!ValidRow(state, item->iItem)) return FALSE;
        auto& row = state.rows[static_cast<std::size_t>(item->iItem)];
        FitTexts(state, row);
        if ((item->mask & LVIF_TEXT) != 0) {
            if (item->iSubItem < 0 || item->iSubItem >= static_cast<int>(row.texts.size())) return FALSE;
            row.texts[static_cast<std::size_t>(item->iSubItem)] = item->pszText;
        }
        if ((item->mask & LVIF_IMAGE) != 0) row.image = item->iImage;
        if ((item->mask & LVIF_PARAM) != 0) row.data = item->lParam;
        if ((item->mask & LVIF_STATE) != 0) {
            oldState = row.state;
            row.state = (row.state & ~item->stateMask) | (item->state & item->stateMask);
            newState = row.state;
        }
        data = row.data;
        return TRUE;
    });
    if (done && oldState != newState) NotifyStateChange(item->iItem, oldState, newState, data);
    return done;
}

BOOL CListCtrl::GetItem(LVITEM* item) const {
    if (!m_node || item == nullptr) return FALSE;
    return m_node->Read([&](const NodeState& state) {
        if (!ValidRow(state, item->iItem)) return FALSE;
        const auto& row = state.rows[static_cast<std::size_t>(item->iItem)];
        if ((item->mask & LVIF_TEXT) != 0) {
            item->pszText = static_cast<std::size_t>(item->iSubItem) < row.texts.size()
                                ? row.texts[static_cast<std::size_t>(item->iSubItem)]
                                : std::string();
        }
        if ((item->mask & LVIF_IMAGE) != 0) item->iImage = row.image;
        if ((item->mask & LVIF_PARAM) != 0) item->lParam = row.data;
        if ((item->mask & LVIF_STATE) != 0) item->state = row.state & item->stateMask;
        return TRUE;
    });
}

BOOL CListCtrl::SetItemText(int index, int subItem, std::string_view text) {
    LVITEM item;
    item.mask = LVIF_TEXT;
    item.iItem = index;
    item.iSubItem = subItem;
    item.pszText = text;
    return SetItem(&item);
}

std::string CListCtrl::GetItemText(int index, int subItem) const {
    LVITEM item;
    item.mask = LVIF_TEXT;
    item.iItem = index;
    item.iSubItem = subItem;
    return GetItem(&item) ? item.pszText : std::string();
}

BOOL CListCtrl::SetItemData(int index, DWORD_PTR data) {
    LVITEM item;
    item.mask = LVIF_PARAM;
    item.iItem = index;
    item.lParam = static_cast<LPARAM>(data);
    return SetItem(&item);
}

DWORD_PTR CListCtrl::GetItemData(int index) const {
    LVITEM item;
    item.mask = LVIF_PARAM;
    item.iItem = index;
    return GetItem(&item) ? static_cast<DWORD_PTR>(item.lParam) : 0;
}

BOOL CListCtrl::SetItemImage(int index, int image) {
    LVITEM item;
    item.mask = LVIF_IMAGE;
    item.iItem = index;
    item.iImage = image;
    return SetItem(&item);
}

BOOL CListCtrl::SetItemState(int index, UINT state, UINT mask) {
    if (!m_node) return FALSE;
    struct Change {
        int index;
        UINT oldState;
        UINT newState;
        LPARAM data;
    };
    std::vector<Change> changes;
    const BOOL done = m_node->Update([&](NodeState& list) {
        // -1 means every row, as LVM_SETITEMSTATE takes it.
        if (index != -1 && !ValidRow(list, index)) return FALSE;
        const bool single = SingleSelection(list) && (mask & state & LVIS_SELECTED) != 0;
        for (int i = 0; i < static_cast<int>(list.rows.size()); ++i) {
            auto& row = list.rows[static_cast<std::size_t>(i)];
            const UINT old = row.state;
            if (index == -1 || i == index) {
                row.state = (row.state & ~mask) | (state & mask);
            } else {
                if (single) row.state &= ~LVIS_SELECTED;
                // One row has the focus.
                if ((mask & state & LVIS_FOCUSED) != 0) row.state &= ~LVIS_FOCUSED;
            }
            if (row.state != old) changes.push_back({i, old, row.state, row.data});
        }
        return TRUE;
    });
    for (const auto& change : changes) NotifyStateChange(change.index, change.oldState, change.newState, change.data);
    return done;
}

UINT CListCtrl::GetItemState(int index, UINT mask) const {
    if (!m_node) return 0;
    return m_node->Read([&](const NodeState& state) {
        return ValidRow(state, index) ? state.rows[static_cast<std::size_t>(index)].state & mask : 0u;
    });
}

BOOL CListCtrl::DeleteItem(int index) {
    if (!m_node) return FALSE;
    return m_node->Update([index](NodeState& state) {
        if (!ValidRow(state, index)) return FALSE;
        state.rows.erase(state.rows.begin() + index);
        return TRUE;
    });
}

BOOL CListCtrl::DeleteAllItems() {
    if (!m_node) return FALSE;
    m_node->Update([](NodeState& state) { state.rows.clear(); });
    return TRUE;
}

int CListCtrl::GetItemCount() const {
    return m_node ? m_node->Read([](const NodeState& state) { return static_cast<int>(state.rows.size()); }) : 0;
}

int CListCtrl::GetSelectedCount() const {
    if (!m_node) return 0;
    return m_node->Read([](const NodeState& state) {
        return static_cast<int>(std::count_if(state.rows.begin(), state.rows.end(),
                                              [](const ListRow& row) { return (row.state & LVIS_SELECTED) != 0; }));
    });
}

int CListCtrl::GetNextItem(int start, UINT flags) const {
    if (!m_node) return -1;
    return m_node->Read([&](const NodeState& state) {
        const UINT wanted = ((flags & LVNI_SELECTED) != 0 ? LVIS_SELECTED : 0u) | ((flags & LVNI_FOCUSED) != 0 ? LVIS_FOCUSED : 0u);
        for (int i = std::max(start + 1, 0); i < static_cast<int>(state.rows.size()); ++i) {
            if ((state.rows[static_cast<std::size_t>(i)].state & wanted) == wanted) return i;
        }
        return -1;
    });
}

POSITION CListCtrl::GetFirstSelectedItemPosition() const {
    const int first = GetNextItem(-1, LVNI_SELECTED);
    return first < 0 ? 0 : first + 1;
}

int CListCtrl::GetNextSelectedItem(POSITION& position) const {
    const int current = static_cast<int>(position) - 1;
    const int next = GetNextItem(current, LVNI_SELECTED);
    position = next < 0 ? 0 : next + 1;
    return current;
}

int CListCtrl::FindItem(const LVFINDINFO* find, int start) const {
    if (!m_node || find == nullptr) return -1;
    return m_node->Read([&](const NodeState& state) {
        for (int i = std::max(start + 1, 0); i < static_cast<int>(state.rows.size()); ++i) {
            const auto& row = state.rows[static_cast<std::size_t>(i)];
            if ((find->flags & LVFI_PARAM) != 0 && row.data == find->lParam) return i;
            if ((find->flags & LVFI_STRING) != 0 && platform::EqualsNoCase(row.texts[0], find->psz)) return i;
        }
        return -1;
    });
}

BOOL CListCtrl::EnsureVisible(int index, BOOL /*partialOk*/) {
    return m_node && m_node->Read([index](const NodeState& state) { return ValidRow(state, index); }) ? TRUE : FALSE;
}

BOOL CListCtrl::SortItems(PFNLVCOMPARE compare, DWORD_PTR sortData) {
    if (compare == nullptr) return FALSE;
    return SortItems([compare, sortData](LPARAM a, LPARAM b) { return compare(a, b, static_cast<LPARAM>(sortData)); });
}

BOOL CListCtrl::SortItems(const std::function<int(LPARAM, LPARAM)>& compare) {
    if (!m_node || !compare) return FALSE;
    // The keys and data as they are now; the comparator runs unlocked.
    std::vector<std::pair<std::uint64_t, LPARAM>> order = m_node->Read([](const NodeState& state) {
        std::vector<std::pair<std::uint64_t, LPARAM>> keys;
        keys.reserve(state.rows.size());
        for (const auto& row : state.rows) keys.emplace_back(row.key, row.data);
        return keys;
    });
    std::stable_sort(order.begin(), order.end(), [&](const auto& a, const auto& b) { return compare(a.second, b.second) < 0; });
    std::unordered_map<std::uint64_t, std::size_t> rank;
    for (std::size_t i = 0; i < order.size(); ++i) rank[order[i].first] = i;
    m_node->Update([&](NodeState& state) {
        // Rows deleted meanwhile are gone; rows inserted meanwhile follow
        // the sorted ones in their present order.
        std::stable_sort(state.rows.begin(), state.rows.end(), [&](const ListRow& a, const ListRow& b) {
            const auto ra = rank.find(a.key), rb = rank.find(b.key);
            const std::size_t ia = ra == rank.end() ? order.size() : ra->second;
            const std::size_t ib = rb == rank.end() ? order.size() : rb->second;
            return ia < ib;
        });
    });
    return TRUE;
}

CImageList* CListCtrl::SetImageList(CImageList* images, int which) {
    if (!m_node || which != LVSIL_SMALL) return nullptr;
    CImageList* previous = m_images;
    m_images = images;
    auto model = images != nullptr ? images->Model() : nullptr;
    m_node->Update([&](NodeState& state) { state.smallImages = model; });
    return previous;
}

DWORD CListCtrl::SetExtendedStyle(DWORD style) {
    if (!m_node) return 0;
    return m_node->Update([style](NodeState& state) {
        const DWORD old = state.extendedStyle;
        state.extendedStyle = style;
        return old;
    });
}

DWORD CListCtrl::GetExtendedStyle() const {
    return m_node ? m_node->Read([](const NodeState& state) { return state.extendedStyle; }) : 0;
}

void CListCtrl::SetRedraw(BOOL /*redraw*/) {
    // Views follow the model in coalesced updates; nothing to hold back.
}

void CListCtrl::NotifyStateChange(int index, UINT oldState, UINT newState, LPARAM data) {
    auto node = m_node;
    auto notify = [node, index, oldState, newState, data] {
        if (!node->Alive()) return;
        NMLISTVIEW change;
        change.hdr.code = LVN_ITEMCHANGED;
        change.iItem = index;
        change.uOldState = oldState;
        change.uNewState = newState;
        change.uChanged = LVIF_STATE;
        change.lParam = data;
        platform::ui::NotifyParent(node, change.hdr);
    };
    if (platform::ui::MessageLoop::Instance().IsUiThread()) notify();
    else platform::ui::MessageLoop::Instance().Post(notify);
}
