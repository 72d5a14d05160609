// The plug-in editor embedded in real X11 windows. Runs under an X server
// (xvfb-run -a); skips without one. The test plug-in's editor acts on client
// messages sent to its window (tests/lv2/korvalin-test.lv2/TestUI.c).

#include "Platform/Plugins/LV2Instance.h"
#include "PluginHostRig.h"
#include "Views/Plugins/AUContainerViewController.h"
#include "Views/Plugins/AUPluginWindowView.h"
#include "ViewsApp.h"
#include "support/StereoRender.h"

#include <QElapsedTimer>
#include <QVBoxLayout>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gtest/gtest.h>
#include <memory>

namespace kr {
namespace {

using test::eventuallyInQt;

// Port 4 of the test plug-in is its gain.
constexpr long kGainPort = 4;
constexpr QPoint kWindowAt{120, 80};

// A connection of the test's own to the X server, as another client would talk.
class XClient {
public:
    XClient() : display_(XOpenDisplay(nullptr)) {}
    ~XClient() {
        if (display_) XCloseDisplay(display_);
    }
    XClient(const XClient&) = delete;
    XClient& operator=(const XClient&) = delete;

    // The first child window of `parent` (the editor's own window), or 0.
    Window firstChild(Window parent) {
        Window root, up, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display_, parent, &root, &up, &children, &count)) return 0;
        const Window child = count > 0 ? children[0] : 0;
        if (children) XFree(children);
        return child;
    }

    void send(Window window, const char* type, long first = 0, long second = 0) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display_, type, False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = first;
        event.xclient.data.l[1] = second;
        XSendEvent(display_, window, False, NoEventMask, &event);
        XFlush(display_);
    }

    // The editor's last "level" (x 1000), or -1 before it has one.
    long level(Window window) {
        Atom type;
        int format;
        unsigned long count = 0, after;
        unsigned char* data = nullptr;
        long value = -1;
        if (XGetWindowProperty(display_, window, XInternAtom(display_, "KR_TEST_LEVEL", False), 0,
                               1, False, XA_INTEGER, &type, &format, &count, &after,
                               &data) == Success &&
            count == 1)
            value = *reinterpret_cast<long*>(data);
        if (data) XFree(data);
        return value;
    }

private:
    Display* display_;
};

class AUPluginWindowXcbTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            GTEST_SKIP() << "no X server (DISPLAY is unset); these tests run under xvfb-run -a";
        qputenv("QT_QPA_PLATFORM", "xcb");
        test::viewsApp();
        rig = std::make_unique<test::PluginHostRig>();
    }

    void TearDown() override {
        window.reset();
        rig.reset();
    }

    // Opens the slot's window as the window manager makes it: 500 x 400.
    void openWindow(const std::string& slotKey) {
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        view = new AUPluginWindowView(slotKey, &rig->host);
        layout->addWidget(view);
        window->setGeometry(QRect(kWindowAt, QSize(500, 400)));
        window->show();
    }

    AUContainerViewController& container() { return *view->container(); }

    // The editor's window inside the container's native child.
    Window editorWindow() {
        for (QWidget* child : container().findChildren<QWidget*>())
            if (child->testAttribute(Qt::WA_NativeWindow))
                return x.firstChild(static_cast<Window>(child->winId()));
        return 0;
    }

    bool windowTakes(QSize size) {
        return eventuallyInQt([&] { return window->size() == size; }) &&
               window->minimumSize() == size && window->geometry().topLeft() == kWindowAt;
    }

    std::unique_ptr<test::PluginHostRig> rig;
    std::unique_ptr<QWidget> window;
    AUPluginWindowView* view = nullptr;
    XClient x;
};

TEST_F(AUPluginWindowXcbTest, TheWindowFollowsTheSizesTheEditorAsksForAndItsControlsPlay) {
    ASSERT_TRUE(rig->load("inFx0", test::kEditorPluginUri));
    openWindow("inFx0");
    ASSERT_TRUE(eventuallyInQt([&] { return container().hasEditor(); }));
    EXPECT_TRUE(windowTakes({320, 200})) << "the editor's first size";
    EXPECT_TRUE(container().didApplyInitialSize());
    const Window editor = editorWindow();
    ASSERT_NE(editor, 0u);

    x.send(editor, "KR_TEST_RESIZE", 400, 250);
    EXPECT_TRUE(windowTakes({400, 250}));

    // A size with an empty side changes nothing; the control moved after it
    // shows that the editor handled both.
    const auto instance =
        std::dynamic_pointer_cast<LV2Instance>(rig->host.loadedUnits().at("inFx0")->renderBlock());
    ASSERT_TRUE(instance);
    x.send(editor, "KR_TEST_RESIZE", 0, 250);
    x.send(editor, "KR_TEST_WRITE", kGainPort, 2000);
    test::StereoSource source(0.25f, 0.25f, 256);
    ASSERT_TRUE(eventuallyInQt([&] {
        test::StereoOutput output(256);
        return output.render(*instance, &source) == kRenderNoError && output.left.back() == 0.5f;
    })) << "the render plays the gain the editor wrote";
    QCoreApplication::processEvents();
    EXPECT_EQ(window->size(), QSize(400, 250));
    EXPECT_EQ(window->minimumSize(), QSize(400, 250));

    // The plug-in's output reaches the editor from the idle timer.
    EXPECT_TRUE(eventuallyInQt([&] { return x.level(editor) == 2000; }));

    x.send(editor, "KR_TEST_RESIZE", 360, 220);
    EXPECT_TRUE(windowTakes({360, 220})) << "a later valid size still applies";
}

TEST_F(AUPluginWindowXcbTest, EditorsThatCannotShowSayPluginHasNoUI) {
    // A missing library, a library without the UI, a UI that fails to
    // instantiate, a plug-in without an editor.
    for (const char* uri : {test::kMonoPluginUri, test::kRunLengthPluginUri,
                            test::kNamelessPluginUri, test::kMdaDelayUri}) {
        SCOPED_TRACE(uri);
        ASSERT_TRUE(rig->load("outFx0", uri));
        openWindow("outFx0");
        EXPECT_TRUE(eventuallyInQt([&] { return container().showsNoUI(); }));
        EXPECT_FALSE(container().hasEditor());
        EXPECT_EQ(window->size(), QSize(500, 400)) << "the window keeps its size";
    }
}

TEST_F(AUPluginWindowXcbTest, AnEditorThatEndsIsReplacedByPluginHasNoUI) {
    ASSERT_TRUE(rig->load("inst1", test::kEditorPluginUri));
    openWindow("inst1");
    ASSERT_TRUE(eventuallyInQt([&] { return container().hasEditor(); }));
    x.send(editorWindow(), "KR_TEST_CLOSE");
    EXPECT_TRUE(eventuallyInQt([&] { return container().showsNoUI(); }));
    EXPECT_FALSE(container().hasEditor());
}

TEST_F(AUPluginWindowXcbTest, UnloadingTheSlotUnderAnOpenEditorFreesNothingUnderIt) {
    ASSERT_TRUE(rig->load("outFx3", test::kEditorPluginUri));
    openWindow("outFx3");
    ASSERT_TRUE(eventuallyInQt([&] { return container().hasEditor(); }));
    const Window editor = editorWindow();
    rig->host.unload("outFx3");
    ASSERT_EQ(rig->host.loadedUnits().count("outFx3"), 0u);

    // The editor keeps idling and writing into the unit no slot renders.
    x.send(editor, "KR_TEST_WRITE", kGainPort, 3000);
    QElapsedTimer idling;
    idling.start();
    while (idling.elapsed() < 1000)
        QCoreApplication::processEvents();
    EXPECT_TRUE(container().hasEditor());
    window.reset();
    QCoreApplication::processEvents();
}

} // namespace
} // namespace kr
