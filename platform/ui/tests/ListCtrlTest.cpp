// The report list: columns, rows, item data, states and their
// notifications, sorting by comparator, and rows written by workers while
// the UI thread sorts.

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "platform/ui/Dialog.h"
#include "platform/ui/ListCtrl.h"
#include "platform/ui/UserInput.h"
#include "platform/ui/tests/UiTestSupport.h"

namespace platform::ui::testing {
namespace {

class ListDialog : public CDialog {
public:
    ListDialog() : CDialog(IDD_LIST) {
        MapNotify(3101, LVN_ITEMCHANGED, [this](NMHDR* header, LRESULT*) {
            const auto* change = reinterpret_cast<NMLISTVIEW*>(header);
            if ((change->uNewState & LVIS_SELECTED) != 0) selectedData.push_back(change->lParam);
        });
        MapNotify(3101, LVN_COLUMNCLICK, [this](NMHDR* header, LRESULT*) {
            clickedColumn = reinterpret_cast<NMLISTVIEW*>(header)->iSubItem;
        });
        MapNotify(3101, NM_DBLCLK, [this](NMHDR* header, LRESULT*) {
            doubleClicked = reinterpret_cast<NMITEMACTIVATE*>(header)->iItem;
        });
    }
    void DoDataExchange(CDataExchange* exchange) override { DDX_Control(exchange, 3101, list); }
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        list.InsertColumn(0, "Name", LVCFMT_LEFT, 120);
        list.InsertColumn(1, "Address", LVCFMT_LEFT, 80);
        return TRUE;
    }
    CListCtrl list;
    std::vector<LPARAM> selectedData;
    int clickedColumn = -1;
    int doubleClicked = -1;
};

using UiListCtrl = UiTest;

int CompareByData(LPARAM a, LPARAM b, LPARAM descending) {
    const int order = a < b ? -1 : (a > b ? 1 : 0);
    return descending != 0 ? -order : order;
}

TEST_F(UiListCtrl, RowsColumnsStatesAndNotifications) {
    ListDialog dialog;
    ASSERT_TRUE(dialog.Create(IDD_LIST));
    CListCtrl& list = dialog.list;
    EXPECT_EQ(list.InsertItem(0, "printer-b"), 0);
    EXPECT_EQ(list.InsertItem(5, "printer-a"), 1) << "an index past the end appends";
    EXPECT_TRUE(list.SetItemText(1, 1, "10.0.0.1"));
    EXPECT_FALSE(list.SetItemText(1, 2, "no such column"));
    EXPECT_FALSE(list.SetItemText(7, 0, "no such row"));
    list.SetItemData(0, 200);
    list.SetItemData(1, 100);
    EXPECT_EQ(list.GetItemText(1, 1), "10.0.0.1");
    EXPECT_EQ(list.GetItemText(1, 5), "");

    auto node = list.Node();
    EXPECT_TRUE(input::SelectRow(node, 0));
    EXPECT_TRUE(input::SelectRow(node, 1));
    EXPECT_EQ(list.GetSelectedCount(), 1) << "single selection";
    EXPECT_EQ(list.GetNextItem(-1, LVNI_SELECTED | LVNI_FOCUSED), 1);
    EXPECT_EQ(dialog.selectedData, (std::vector<LPARAM>{200, 100}));
    POSITION position = list.GetFirstSelectedItemPosition();
    EXPECT_EQ(list.GetNextSelectedItem(position), 1);
    EXPECT_EQ(position, 0);

    EXPECT_TRUE(input::ClickColumn(node, 1));
    EXPECT_EQ(dialog.clickedColumn, 1);
    EXPECT_FALSE(input::ClickColumn(node, 2));
    EXPECT_TRUE(input::DoubleClickRow(node, 0));
    EXPECT_EQ(dialog.doubleClicked, 0);

    LVFINDINFO find;
    find.flags = LVFI_PARAM;
    find.lParam = 100;
    EXPECT_EQ(list.FindItem(&find), 1);

    // Row 0 (printer-b) is selected now; the sort moves it with its state.
    EXPECT_TRUE(list.SortItems(CompareByData, 0));
    EXPECT_EQ(list.GetItemText(0, 0), "printer-a");
    EXPECT_EQ(list.GetItemState(0, LVIS_SELECTED), 0u);
    EXPECT_EQ(list.GetItemState(1, LVIS_SELECTED), LVIS_SELECTED) << "states travel with their rows";
    m_host->PumpUntilIdle();
    EXPECT_EQ(m_host->ViewRows(node), (std::vector<std::vector<std::string>>{{"printer-a", "10.0.0.1"}, {"printer-b", ""}}));
    dialog.DestroyWindow();
}

TEST_F(UiListCtrl, WorkersInsertAndEditRowsWhileTheUiThreadSorts) {
    ListDialog dialog;
    ASSERT_TRUE(dialog.Create(IDD_LIST));
    CListCtrl& list = dialog.list;
    constexpr int kPerWorker = 300;
    std::atomic<int> done{0};
    std::vector<std::jthread> workers;
    for (int w = 0; w < 3; ++w) {
        workers.emplace_back([&list, &done, w] {
            for (int i = 0; i < kPerWorker; ++i) {
                const LPARAM data = w * 10000 + i;
                // Text and data in one call: an index can be stale by the
                // next call when the UI thread sorts meanwhile.
                LVITEM item;
                item.mask = LVIF_TEXT | LVIF_PARAM;
                item.iItem = list.GetItemCount();
                item.pszText = "row " + std::to_string(data);
                item.lParam = data;
                list.InsertItem(&item);
                LVFINDINFO find;
                find.flags = LVFI_PARAM;
                find.lParam = data;
                const int at = list.FindItem(&find);
                if (at >= 0) list.SetItemText(at, 1, "seen");
            }
            ++done;
        });
    }
    // The UI thread sorts again and again, running the loop as it goes.
    int sorts = 0;
    while (done.load() < 3) {
        list.SortItems(CompareByData, 1);
        ++sorts;
        m_host->PumpUntilIdle();
    }
    workers.clear();
    ASSERT_TRUE(list.SortItems(CompareByData, 0));
    m_host->PumpUntilIdle();

    ASSERT_EQ(list.GetItemCount(), 3 * kPerWorker) << "no row lost";
    std::set<LPARAM> seen;
    for (int i = 0; i < list.GetItemCount(); ++i) {
        const auto data = static_cast<LPARAM>(list.GetItemData(i));
        seen.insert(data);
        EXPECT_EQ(list.GetItemText(i, 0), "row " + std::to_string(data));
        if (i > 0) {
            EXPECT_LT(static_cast<LPARAM>(list.GetItemData(i - 1)), data);
        }
    }
    EXPECT_EQ(seen.size(), 3u * kPerWorker);
    const auto view = m_host->ViewRows(list.Node());
    ASSERT_EQ(view.size(), 3u * kPerWorker) << "the view follows the model";
    EXPECT_EQ(view.front()[0], "row 0");
    EXPECT_TRUE(m_host->SyncsOnUiThreadOnly());
    EXPECT_GT(sorts, 0);
    dialog.DestroyWindow();
}

TEST_F(UiListCtrl, ColumnsAddedLaterKeepRowTexts) {
    ListDialog dialog;
    ASSERT_TRUE(dialog.Create(IDD_LIST));
    CListCtrl& list = dialog.list;
    list.InsertItem(0, "one");
    list.SetItemText(0, 1, "addr");
    EXPECT_EQ(list.InsertColumn(1, "Model", LVCFMT_LEFT, 50), 1);
    EXPECT_EQ(list.GetItemText(0, 0), "one");
    EXPECT_EQ(list.GetItemText(0, 1), "");
    EXPECT_EQ(list.GetItemText(0, 2), "addr");
    EXPECT_TRUE(list.DeleteColumn(1));
    EXPECT_EQ(list.GetItemText(0, 1), "addr");
    EXPECT_EQ(list.GetColumnWidth(0), 120);
    EXPECT_TRUE(input::ResizeColumn(list.Node(), 0, 140));
    EXPECT_EQ(list.GetColumnWidth(0), 140) << "a width the user dragged is what the code reads";
    dialog.DestroyWindow();
}

TEST(UiImageList, AddsIconsByIndex) {
    CImageList images;
    EXPECT_EQ(images.Add(nullptr), -1);
    ASSERT_TRUE(images.Create(16, 16, ILC_COLOR32 | ILC_MASK, 4, 4));
    IconObject first, second;
    EXPECT_EQ(images.Add(&first), 0);
    EXPECT_EQ(images.Add(&second), 1);
    EXPECT_EQ(images.GetImageCount(), 2);
    EXPECT_FALSE(images.Replace(2, &first));
}

}  // namespace
}  // namespace platform::ui::testing
