#pragma once
// The report list control and its image lists. Rows keep a stable key, so
// the view follows sorts and inserts from any thread without rebuilding
// what it has.
//
// Threads: every operation may be called from any thread; the rows are
// under the node's lock. SortItems calls the comparator without that lock
// (it may read the list, as a comparator in the system's code does): rows
// inserted by another thread while it sorts stay, after the sorted ones.
// An index is only as good as the moment it was read: a worker inserts a
// row with its data in one call and finds it again by its data.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ui/Icons.h"
#include "platform/ui/Wnd.h"

namespace platform::ui {
struct ImageListModel {
    int width = 16;
    int height = 16;
    mutable std::mutex mutex;  // guards images, for every thread
    std::vector<HICON> images;
};
}  // namespace platform::ui

class CImageList {
public:
    BOOL Create(int width, int height, UINT flags, int initial, int grow);
    BOOL DeleteImageList();
    // The new image's index, -1 when the list was not created.
    int Add(HICON icon);
    BOOL Replace(int index, HICON icon);
    int GetImageCount() const;
    const std::shared_ptr<platform::ui::ImageListModel>& Model() const { return m_model; }

private:
    std::shared_ptr<platform::ui::ImageListModel> m_model;
};

struct LVITEM {
    UINT mask = 0;
    int iItem = 0;
    int iSubItem = 0;
    UINT state = 0;
    UINT stateMask = 0;
    std::string pszText;
    int iImage = 0;
    LPARAM lParam = 0;
};

struct LVFINDINFO {
    UINT flags = 0;
    std::string psz;
    LPARAM lParam = 0;
};

using POSITION = std::intptr_t;  // 1-based row index; 0 ends the walk
using PFNLVCOMPARE = int (*)(LPARAM first, LPARAM second, LPARAM sortData);

class CListCtrl : public CWnd {
public:
    int InsertColumn(int column, std::string_view heading, int format = LVCFMT_LEFT, int width = -1, int subItem = -1);
    BOOL DeleteColumn(int column);
    int GetColumnCount() const;
    int GetColumnWidth(int column) const;
    BOOL SetColumnWidth(int column, int width);
    std::string GetColumnText(int column) const;

    int InsertItem(int index, std::string_view text, int image = -1);
    int InsertItem(const LVITEM* item);
    BOOL SetItem(const LVITEM* item);
    BOOL GetItem(LVITEM* item) const;
    BOOL SetItemText(int index, int subItem, std::string_view text);
    std::string GetItemText(int index, int subItem) const;
    BOOL SetItemData(int index, DWORD_PTR data);
    DWORD_PTR GetItemData(int index) const;
    BOOL SetItemImage(int index, int image);
    BOOL SetItemState(int index, UINT state, UINT mask);
    UINT GetItemState(int index, UINT mask) const;
    BOOL DeleteItem(int index);
    BOOL DeleteAllItems();
    int GetItemCount() const;
    int GetSelectedCount() const;
    int GetNextItem(int start, UINT flags) const;
    POSITION GetFirstSelectedItemPosition() const;
    int GetNextSelectedItem(POSITION& position) const;
    int FindItem(const LVFINDINFO* find, int start = -1) const;
    BOOL EnsureVisible(int index, BOOL partialOk);
    BOOL SortItems(PFNLVCOMPARE compare, DWORD_PTR sortData);
    BOOL SortItems(const std::function<int(LPARAM, LPARAM)>& compare);
    CImageList* SetImageList(CImageList* images, int which);
    DWORD SetExtendedStyle(DWORD style);
    DWORD GetExtendedStyle() const;
    void SetRedraw(BOOL redraw = TRUE);

private:
    // LVN_ITEMCHANGED to the parent, on the UI thread.
    void NotifyStateChange(int index, UINT oldState, UINT newState, LPARAM data);
    CImageList* m_images = nullptr;
};
