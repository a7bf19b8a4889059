#include <gtest/gtest.h>

#include <chrono>

#include "VirtualClock.h"
#include "VirtualShell.h"
#include "VirtualTrayHost.h"
#include "tray/TrayController.h"
#include "tray/TrayMenu.h"

namespace kavelo {
namespace {

using std::chrono::milliseconds;

class TrayControllerTest : public ::testing::Test {
protected:
    TrayControllerTest()
        : shell({Monitor{0, 0, 1920, 1080, 1.0}}, "/tmp"),
          tray(shell, clock, host, {[this] { ++opened; }, [this] { ++quits; }}, clock.now()) {
        EXPECT_TRUE(tray.create());
        // Start-up: main is shown and has the focus.
        EXPECT_TRUE(shell.window("main")->show());
        shell.runPendingTasks();
    }

    Json popover() { return shell.describeWindows()["popover"]; }
    void click() {
        tray.onLeftClick({1700, 1050, 24, 24});
        shell.runPendingTasks();
    }
    void loseFocus() {
        shell.loseFocus(*shell.virtualWindow("popover"));
        shell.runPendingTasks();
    }

    VirtualClock clock;
    VirtualShell shell;
    VirtualTrayHost host;
    int opened = 0;
    int quits = 0;
    TrayController tray;
};

TEST_F(TrayControllerTest, LeftClickOpensThePopoverNextToTheIconWithFocus) {
    click();
    const Json shown = popover();
    EXPECT_EQ(shown["visible"], true);
    EXPECT_EQ(shown["focused"], true);
    EXPECT_EQ(shown["x"], 1428);
    EXPECT_EQ(shown["y"], 622);
}

TEST_F(TrayControllerTest, SecondClickClosesAndItStaysClosed) {
    click();
    // What a real desktop does: the press on the icon takes the focus from the popover first,
    // then the click arrives a few milliseconds later.
    clock.advance(milliseconds(3));
    loseFocus();
    EXPECT_EQ(popover()["visible"], false);
    clock.advance(milliseconds(5));
    click();
    EXPECT_EQ(popover()["visible"], false);

    // Where the click comes first, it is a plain toggle, and the focus loss that the hide
    // causes does not count as a focus-loss hide.
    clock.advance(milliseconds(1000));
    click();
    ASSERT_EQ(popover()["visible"], true);
    click();
    EXPECT_EQ(popover()["visible"], false);
    click();
    EXPECT_EQ(popover()["visible"], true);
}

TEST_F(TrayControllerTest, ReopenGuardLastsExactly200Milliseconds) {
    const struct {
        int afterMs;
        bool opens;
    } cases[] = {{0, false}, {1, false}, {199, false}, {200, true}, {250, true}};
    for (const auto& c : cases) {
        clock.advance(milliseconds(500));
        click();
        ASSERT_EQ(popover()["visible"], true);
        loseFocus();
        ASSERT_EQ(popover()["visible"], false);
        clock.advance(milliseconds(c.afterMs));
        click();
        EXPECT_EQ(popover()["visible"], c.opens) << c.afterMs;
        if (popover()["visible"] == true)
            click();
    }
}

TEST_F(TrayControllerTest, HideTimeCountsFromProcessStartPlusOne) {
    // A focus loss in the very first millisecond is stamped 1, not 0 ("never"), so the
    // guard still holds.
    click();
    loseFocus();
    EXPECT_EQ(tray.nowStamp(), 1);
    click();
    EXPECT_EQ(popover()["visible"], false);
}

TEST_F(TrayControllerTest, FocusLossOfAHiddenPopoverChangesNothing) {
    loseFocus();
    click();
    EXPECT_EQ(popover()["visible"], true);
}

TEST_F(TrayControllerTest, PopoverHiddenWhenAnotherWindowTakesFocus) {
    click();
    ASSERT_TRUE(shell.window("main")->setFocus());
    shell.runPendingTasks();
    EXPECT_EQ(popover()["visible"], false);
    EXPECT_EQ(shell.describeWindows()["main"]["focused"], true);
}

TEST_F(TrayControllerTest, MenuItems) {
    for (const auto& item : kTrayMenu)
        tray.onMenuItem(item.id);
    tray.onMenuItem("settings");
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(quits, 1);
    ASSERT_EQ(kTrayMenu.size(), 2u);
    EXPECT_EQ(kTrayMenu[0].text, "Open Kavelo");
    EXPECT_EQ(kTrayMenu[1].text, "Kavelo afsluiten");
}

TEST_F(TrayControllerTest, ThemeChangeSwapsTheGlyph) {
    ASSERT_TRUE(host.image());
    EXPECT_EQ(host.image()->glyph, TrayGlyph::Black);
    EXPECT_EQ(host.image()->size, 16);
    host.setLightTheme(false);
    host.setSmallIconWidth(18);
    EXPECT_EQ(tray.refreshImage(), (TrayImageChoice{20, TrayGlyph::White}));
    EXPECT_EQ(host.image()->glyph, TrayGlyph::White);
    EXPECT_EQ(host.image()->size, 20);
    host.setLightTheme(std::nullopt);
    tray.refreshImage();
    EXPECT_EQ(host.image()->glyph, TrayGlyph::Black);

    // A failed swap keeps the old image and is not an error.
    host.setFailImages(true);
    host.setLightTheme(false);
    EXPECT_EQ(tray.refreshImage().glyph, TrayGlyph::White);
    EXPECT_EQ(host.image()->glyph, TrayGlyph::Black);
}

TEST(TrayControllerCreate, AnIconThatCannotBeSetFailsCreation) {
    VirtualClock clock;
    VirtualShell shell({Monitor{0, 0, 1920, 1080, 1.0}}, "/tmp");
    VirtualTrayHost host;
    host.setFailImages(true);
    TrayController tray(shell, clock, host, {}, clock.now());
    const Status created = tray.create();
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().text, "tray-afbeelding geweigerd");
}

TEST(TrayControllerScaled, PlacementInPhysicalPixelsOnAScaledMonitor) {
    VirtualClock clock;
    VirtualShell shell({Monitor{0, 0, 2880, 1620, 1.5}}, "/tmp");
    VirtualTrayHost host;
    TrayController tray(shell, clock, host, {}, clock.now());
    ASSERT_TRUE(tray.create());
    // The icon as a tray host reports it, in logical pixels.
    tray.onLeftClick({1700, 1050, 24, 24});
    const Json popover = shell.describeWindows()["popover"];
    EXPECT_EQ(popover["width"], 444);
    EXPECT_EQ(popover["height"], 630);
    EXPECT_EQ(popover["x"], 2550 + 36 - 444);
    EXPECT_EQ(popover["y"], 1575 - 12 - 630);
}

}  // namespace
}  // namespace kavelo
