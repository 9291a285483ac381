#pragma once

// Driving the editor through a real window on the test's own display, where
// openbox (click-to-focus) manages the windows (see WindowTestMain.cpp): the
// pointer is moved and clicked through the X server, so the window manager
// sees every click as it would a musician's; keys are handed to the
// window's peer as the window system hands them over.

#include "EditorTestSupport.h"
#include "FigmaElement.h"
#include "FigmaRenderer.h"

#include <functional>
#include <stdexcept>
#include <string>

// Runs the message loop until `done` holds, for at most `milliseconds`. The
// limit is generous: a window manager on a loaded machine (the sanitizer
// suite runs many programs at once) can take seconds to map or focus a
// window, and a wait that holds returns as soon as it does.
inline bool waitUntil(const std::function<bool()>& done, int milliseconds = 10000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
    while (!done())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
    }
    return true;
}

inline void settle(int milliseconds = 100)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(milliseconds);
}

// Where a point of the screen as the framework has it (scaled by the desktop
// scale) lies on the X server's pixels.
template <typename Type>
Type toWindowSystemPixels(Type logical)
{
    const auto& desktop = juce::Desktop::getInstance();
    return desktop.getDisplays().logicalToPhysical(logical) * desktop.getGlobalScaleFactor();
}

// The display's pointer, moved and clicked through the X server (its own
// connection), and other applications' windows.
class RealInput
{
public:
    RealInput();
    ~RealInput();
    RealInput(const RealInput&) = delete;
    RealInput& operator=(const RealInput&) = delete;

    bool isOpen() const { return display != nullptr; }

    // Points on the screen are the framework's (logical) ones.
    void moveTo(juce::Point<int> screen);
    void press(juce::Point<int> screen);
    void release();
    void click(juce::Point<int> screen)
    {
        press(screen);
        release();
    }

    // Asks the window manager to activate a top-level window (a native
    // handle), as a task bar does.
    void activate(void* nativeWindow);
    // The size of a native window as the X server has it, empty while it is
    // not mapped.
    juce::Rectangle<int> mappedSize(void* nativeWindow);
    // What a native window shows, as the X server has it; invalid while it
    // is not mapped.
    juce::Image capture(void* nativeWindow);
    // Whether the window manager holds a native window for the active one.
    bool isActive(void* nativeWindow);

    // Another application's window: while it is up it has the focus (the
    // test gives it the focus as that application would).
    class OtherWindow
    {
    public:
        explicit OtherWindow(RealInput& input);
        ~OtherWindow();
        OtherWindow(const OtherWindow&) = delete;
        OtherWindow& operator=(const OtherWindow&) = delete;

    private:
        bool isViewable() const;

        RealInput& input;
        unsigned long window = 0;
    };

private:
    void* display = nullptr;
};

// The editor in a window of its own, managed by the window manager and given
// the focus.
struct EditorWindow
{
    EditorWindow(PluginEditor& e, RealInput& input) : editor(e)
    {
        editor.addChildComponent(paintProbe);
        paintProbe.setBounds(0, 0, 1, 1);
        paintProbe.setInterceptsMouseClicks(false, false);
        paintProbe.setVisible(true);
        editor.setTopLeftPosition(20, 20);
        editor.addToDesktop(juce::ComponentPeer::windowHasTitleBar);
        editor.setVisible(true);
        editor.toFront(true);
        // Mapped, drawn once, and active and focused for the window manager
        // too (which focuses a new window after mapping it).
        waitUntil([&] { return !input.mappedSize(editor.getWindowHandle()).isEmpty() && paintProbe.painted; }, 20000);
        waitUntil([&] { return input.isActive(editor.getWindowHandle()) && hasFocus(); });
        // A first click on the window's header, where nothing reacts: the
        // clicks of a test never meet a window the window manager has not
        // yet seen a click on.
        input.click(editor.getScreenBounds().getTopLeft() + juce::Point<int>(300, 30));
        settle();
    }
    ~EditorWindow()
    {
        editor.removeChildComponent(&paintProbe);
        editor.removeFromDesktop();
    }
    EditorWindow(const EditorWindow&) = delete;
    EditorWindow& operator=(const EditorWindow&) = delete;

    juce::ComponentPeer& peer() { return *editor.getPeer(); }
    bool hasFocus() const { return editor.getPeer() != nullptr && editor.getPeer()->isFocused(); }
    // Focused, and the window manager's active window.
    bool isActive(RealInput& input) { return input.isActive(editor.getWindowHandle()) && hasFocus(); }

    // A key press as the window system delivers it to the window.
    bool press(const juce::KeyPress& key) { return peer().handleKeyPress(key); }
    void type(const juce::String& text)
    {
        for (auto c : text)
            press(juce::KeyPress((int) c, juce::ModifierKeys(), c));
    }

    // Tells when the window has been drawn.
    struct PaintProbe : juce::Component
    {
        void paint(juce::Graphics&) override { painted = true; }
        bool painted = false;
    };

    PluginEditor& editor;
    PaintProbe paintProbe;
};

inline FigmaElement& elementOf(PluginEditor& editor, const char* name)
{
    auto* element = editor.getRenderer()->findElement(name);
    if (element == nullptr)
        throw std::runtime_error(std::string("no element ") + name);
    return *element;
}

inline juce::Point<int> screenCentre(const juce::Component& component)
{
    return component.getScreenBounds().getCentre();
}

inline juce::Point<int> screenCentreOfKey(PluginEditor& editor, int layer, int key)
{
    auto& keyboard = *editor.getKeyboard(layer);
    return keyboard.localPointToGlobal(keyboard.getKeyRect(key)->getCentre()).roundToInt();
}
