// Overlay title bar with hidden title and the window buttons moved to (20, 24).
#import <AppKit/AppKit.h>

void korviMacStyleWindow(void *nsView)
{
    NSView *view = (__bridge NSView *)nsView;
    NSWindow *window = view.window;
    if (!window)
        return;
    window.titlebarAppearsTransparent = YES;
    window.titleVisibility = NSWindowTitleHidden;
    window.styleMask |= NSWindowStyleMaskFullSizeContentView;
    const NSWindowButton buttons[] = {NSWindowCloseButton, NSWindowMiniaturizeButton,
                                      NSWindowZoomButton};
    CGFloat x = 20;
    for (NSWindowButton kind : buttons) {
        NSButton *b = [window standardWindowButton:kind];
        NSView *bar = b.superview;
        const CGFloat y = bar.frame.size.height - 24 - b.frame.size.height / 2;
        [b setFrameOrigin:NSMakePoint(x, y)];
        x += b.frame.size.width + 6;
    }
}
