// The X11 editor of the test plug-in "Editor". It shows a plain child window of
// 320 x 200 and acts on client messages sent to that window, as a user's
// gestures would: "KR_TEST_RESIZE" (width, height) asks the host for a size,
// "KR_TEST_WRITE" (port, value x 1000) moves a control, "KR_TEST_CLOSE" ends
// the editor at its next idle. The last "level" it was told of is kept in the
// window's property "KR_TEST_LEVEL" (x 1000).

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <lv2/core/lv2.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/ui/ui.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

// Runs a small X11 editor over its own display connection, driven by the host's idle calls.
// Instantiation checks the host's features, creates the child window and interns the atoms that
// idle later compares messages with. Idle turns queued client messages into calls back to the
// host, while port events travel the other way and end up in a window property. A second
// descriptor refuses each instantiation, so a host's handling of that failure can be exercised.
#define TEST_URI "http://korvalin.test/lv2#"

typedef struct {
    Display* display;
    Window window;
    Atom resizeMessage, writeMessage, closeMessage, levelProperty;
    const LV2UI_Resize* resize;
    LV2UI_Write_Function write;
    LV2UI_Controller controller;
    int closing;
} UI;

// Tells an absent feature (null) from one offered without data: the latter yields a non-null
// pointer, so the presence tests in instantiate work. A null list is read as an empty one.
static const void* feature(const LV2_Feature* const* features, const char* uri) {
    for (; features && *features; ++features)
        if (strcmp((*features)->URI, uri) == 0) return (*features)->data ? (*features)->data : "";
    return NULL;
}

static void askSize(UI* ui, int width, int height) {
    // X11 rejects a window side of 0, so the window keeps its size for such a request, yet the
    // host is still told of it. The flush sends the resize off before the host is called.
    if (width > 0 && height > 0) XResizeWindow(ui->display, ui->window, width, height);
    XFlush(ui->display);
    if (ui->resize) ui->resize->ui_resize(ui->resize->handle, width, height);
}

static LV2UI_Handle instantiate(const LV2UI_Descriptor* descriptor, const char* pluginUri,
                                const char* bundlePath, LV2UI_Write_Function write,
                                LV2UI_Controller controller, LV2UI_Widget* widget,
                                const LV2_Feature* const* features) {
    (void)descriptor;
    (void)bundlePath;
    const void* parent = feature(features, LV2_UI__parent);
    // Refuses any other plug-in and any host that lacks one of these three features; the resize
    // feature stays optional and is tested in askSize.
    if (strcmp(pluginUri, TEST_URI "Editor") != 0 || !parent ||
        !feature(features, LV2_INSTANCE_ACCESS_URI) || !feature(features, LV2_UI__idleInterface))
        return NULL;
    UI* ui = calloc(1, sizeof(UI));
    ui->display = XOpenDisplay(NULL);
    if (!ui->display) {
        free(ui);
        return NULL;
    }
    // The parent feature carries the X11 window ID itself in its data pointer, not an address to
    // read from.
    ui->window =
        XCreateSimpleWindow(ui->display, (Window)(uintptr_t)parent, 0, 0, 320, 200, 0, 0, 0x3366aa);
    ui->resizeMessage = XInternAtom(ui->display, "KR_TEST_RESIZE", False);
    ui->writeMessage = XInternAtom(ui->display, "KR_TEST_WRITE", False);
    ui->closeMessage = XInternAtom(ui->display, "KR_TEST_CLOSE", False);
    ui->levelProperty = XInternAtom(ui->display, "KR_TEST_LEVEL", False);
    ui->resize = feature(features, LV2_UI__resize);
    ui->write = write;
    ui->controller = controller;
    XMapWindow(ui->display, ui->window);
    // Needs the window and the resize feature set above; it tells the host the initial size.
    askSize(ui, 320, 200);
    *widget = (LV2UI_Widget)(uintptr_t)ui->window;
    return ui;
}

static LV2UI_Handle failToInstantiate(const LV2UI_Descriptor* descriptor, const char* pluginUri,
                                      const char* bundlePath, LV2UI_Write_Function write,
                                      LV2UI_Controller controller, LV2UI_Widget* widget,
                                      const LV2_Feature* const* features) {
    (void)descriptor, (void)pluginUri, (void)bundlePath, (void)write, (void)controller;
    (void)widget, (void)features;
    return NULL;
}

static void cleanup(LV2UI_Handle handle) {
    UI* ui = handle;
    XDestroyWindow(ui->display, ui->window);
    XCloseDisplay(ui->display);
    free(ui);
}

static void portEvent(LV2UI_Handle handle, uint32_t port, uint32_t size, uint32_t protocol,
                      const void* buffer) {
    UI* ui = handle;
    // Protocol 0 means one plain float; port 5 is where the plug-in echoes its gain.
    if (port != 5 || size != sizeof(float) || protocol != 0) return;
    // Xlib takes format 32 data as an array of long, even where long has 64 bits. The fraction is
    // cut off: 0.25 is stored as 250.
    long level = (long)(*(const float*)buffer * 1000);
    XChangeProperty(ui->display, ui->window, ui->levelProperty, XA_INTEGER, 32, PropModeReplace,
                    (unsigned char*)&level, 1);
    XFlush(ui->display);
}

static int idle(LV2UI_Handle handle) {
    UI* ui = handle;
    XEvent event;
    // Takes out only this window's client messages and never blocks, so one idle call works
    // through all that are queued.
    while (XCheckTypedWindowEvent(ui->display, ui->window, ClientMessage, &event)) {
        const long* data = event.xclient.data.l;
        if (event.xclient.message_type == ui->resizeMessage) {
            askSize(ui, (int)data[0], (int)data[1]);
        } else if (event.xclient.message_type == ui->writeMessage) {
            // Client messages carry integers, hence the scale: 750 becomes 0.75.
            const float value = (float)data[1] / 1000;
            ui->write(ui->controller, (uint32_t)data[0], sizeof value, 0, &value);
        } else if (event.xclient.message_type == ui->closeMessage) {
            // Stays set, so this and each later idle returns nonzero, which tells the host that
            // the editor has closed.
            ui->closing = 1;
        }
    }
    return ui->closing;
}

static const void* extensionData(const char* uri) {
    static const LV2UI_Idle_Interface idleInterface = {idle};
    return strcmp(uri, LV2_UI__idleInterface) == 0 ? &idleInterface : NULL;
}

static const LV2UI_Descriptor descriptors[] = {
    {TEST_URI "EditorUI", instantiate, cleanup, portEvent, extensionData},
    {TEST_URI "FailingUI", failToInstantiate, cleanup, portEvent, extensionData},
};

LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor(uint32_t index) {
    return index < sizeof descriptors / sizeof descriptors[0] ? &descriptors[index] : NULL;
}
