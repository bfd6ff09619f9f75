// The Qt renderer on Qt's offscreen platform: real widgets for the model,
// clicks on them reaching dialog code, message boxes answered on screen,
// and layouts that stretch for longer texts.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <cstdlib>
#include <thread>

#include "platform/resources/ResourceBundle.h"
#include "platform/testing/ScratchRoot.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/MessageLoop.h"
#include "platform/ui/QtHost.h"
#include "platform/ui/WinApp.h"
#include "platform/ui/tests/data/uitest-ids.h"

namespace platform::ui::testing {
namespace {

class UiQtRenderer : public platform::testing::MachineRootTest {
protected:
    void SetUp() override {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        m_bundle = LoadResourceBundle(QUILLON_UI_TEST_BUNDLE);
        ASSERT_NE(m_bundle, nullptr);
        SetResourceModule(m_bundle);
        static char name[] = "quillon_ui_tests";
        static char* argv[] = {name, nullptr};
        m_qt = QtHost::Create(1, argv);
        ASSERT_NE(m_qt, nullptr);
        MessageLoop::Instance().Bind(m_qt.get(), nullptr);
        SetRenderer(m_qt.get());
    }
    void TearDown() override {
        SetRenderer(nullptr);
        MessageLoop::Instance().Unbind();
        m_qt.reset();
        SetResourceModule(nullptr);
        FreeResourceBundle(m_bundle);
    }
    // Runs `step` from the dialog's own loop once it is up.
    void WhenShown(std::function<void()> step) {
        MessageLoop::Instance().Post([this, step = std::move(step)] {
            m_qt->ProcessEvents();
            step();
        });
    }
    static QPushButton* ButtonWithText(const QString& text) {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (!widget->isVisible()) continue;
            for (auto* button : widget->findChildren<QPushButton*>()) {
                if (button->text() == text && button->isVisible()) return button;
            }
        }
        return nullptr;
    }

    HMODULE m_bundle = nullptr;
    std::unique_ptr<QtHost> m_qt;
};

class FormDialog : public CDialog {
public:
    FormDialog() : CDialog(IDD_FORM) {}
    void DoDataExchange(CDataExchange* exchange) override { DDX_Text(exchange, 1001, text); }
    std::string text = "shown";
};

TEST_F(UiQtRenderer, AClickOnTheRealButtonEndsTheModalDialog) {
    FormDialog dialog;
    std::vector<std::string> texts;
    WhenShown([&] {
        texts = m_qt->WidgetTexts(dialog);
        QPushButton* ok = ButtonWithText("OK");
        ASSERT_NE(ok, nullptr);
        ok->click();
    });
    EXPECT_EQ(dialog.DoModal(), IDOK);
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts[0], "Form");
    EXPECT_NE(std::find(texts.begin(), texts.end(), "shown"), texts.end()) << "the edit shows the member";
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Nested..."), texts.end());
}

TEST_F(UiQtRenderer, AWorkersMessageBoxIsAnsweredOnScreen) {
    FormDialog dialog;
    std::atomic<int> answer{0};
    std::jthread worker;
    // A person: looks for the box every few milliseconds and answers it.
    QTimer person;
    std::string seen;
    QObject::connect(&person, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible()) return;
        seen = box->text().toStdString();
        box->button(QMessageBox::Cancel)->click();
        person.stop();
    });
    WhenShown([&] {
        worker = std::jthread([&answer] { answer = AfxShowMessageBox(nullptr, "Question from a worker", "Caption", MB_OKCANCEL); });
        person.start(10);
        MessageLoop::Instance().RunUntil([&answer] { return answer.load() != 0; }, std::chrono::seconds(20));
        dialog.EndDialog(IDOK);
    });
    EXPECT_EQ(dialog.DoModal(), IDOK);
    worker.join();
    EXPECT_EQ(answer.load(), IDCANCEL);
    EXPECT_EQ(seen, "Question from a worker");
}

TEST_F(UiQtRenderer, ALongTextWidensItsControlAndPushesItsRowAlong) {
    CDialog dialog(IDD_LONG_TEXT);
    RECT label{}, beside{};
    int labelWidthInTemplate = 0;
    WhenShown([&] {
        label = m_qt->ViewRect(*dialog.GetDlgItem(3001)->Node());
        beside = m_qt->ViewRect(*dialog.GetDlgItem(3002)->Node());
        const QFontMetrics metrics(QApplication::font());
        labelWidthInTemplate = 40 * metrics.averageCharWidth() / 4;
        std::filesystem::create_directories(Root() / "shots");
        EXPECT_TRUE(m_qt->SaveScreenshot(dialog, Root() / "shots" / "layout.png"));
        dialog.EndDialog(IDOK);
    });
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_GT(label.Width(), labelWidthInTemplate);
    EXPECT_GE(beside.left, label.right) << "the button beside it moved over";
    EXPECT_GT(std::filesystem::file_size(Root() / "shots" / "layout.png"), 100u);
}

}  // namespace
}  // namespace platform::ui::testing
