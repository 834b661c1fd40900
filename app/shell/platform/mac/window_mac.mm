// Overlay title bar with hidden title and the window buttons moved to (20, 24). AppKit puts
// the buttons back after a resize and around full screen, so they are moved again then.
#import <AppKit/AppKit.h>

namespace {

void placeButtons(NSWindow *window)
{
    const NSWindowButton buttons[] = {NSWindowCloseButton, NSWindowMiniaturizeButton,
                                      NSWindowZoomButton};
    CGFloat x = 20;
    for (NSWindowButton kind : buttons) {
        NSButton *b = [window standardWindowButton:kind];
        NSView *bar = b.superview;
        if (!b || !bar)
            continue;
        const CGFloat y = bar.frame.size.height - 24 - b.frame.size.height / 2;
        [b setFrameOrigin:NSMakePoint(x, y)];
        x += b.frame.size.width + 6;
    }
}

} // namespace

void korviMacStyleWindow(void *nsView)
{
    NSView *view = (__bridge NSView *)nsView;
    NSWindow *window = view.window;
    if (!window)
        return;
    window.titlebarAppearsTransparent = YES;
    window.titleVisibility = NSWindowTitleHidden;
    window.styleMask |= NSWindowStyleMaskFullSizeContentView;
    placeButtons(window);

    NSNotificationCenter *centre = [NSNotificationCenter defaultCenter];
    __weak NSWindow *weakWindow = window;
    for (NSNotificationName name in @[
             NSWindowDidResizeNotification, NSWindowDidEndLiveResizeNotification,
             NSWindowDidEnterFullScreenNotification, NSWindowDidExitFullScreenNotification
         ]) {
        [centre addObserverForName:name
                            object:window
                             queue:[NSOperationQueue mainQueue]
                        usingBlock:^(NSNotification *) {
                          if (NSWindow *w = weakWindow)
                              placeButtons(w);
                        }];
    }
}
