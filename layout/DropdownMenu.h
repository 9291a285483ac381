#pragma once

#include "MenuGeometry.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

// The themed popup menu behind every menu of the editor. Created on the heap,
// filled with items and shown under (or above) an anchor; a root menu is
// modal and deletes itself once dismissed, a submenu belongs to the menu that
// opened it. A choice dismisses the whole tree and then reports the item's id
// through the root's onSelect, exactly once. Message thread only.
class DropdownMenu : public juce::Component, public juce::KeyListener, private juce::Timer
{
public:
    struct Item
    {
        juce::String text;
        juce::String prefix;   // drawn as prefix, two blanks, text
        int id = 0;
        bool ticked = false;
        bool enabled = true;
        bool separator = false;
        std::vector<Item> subItems;   // makes the item a submenu opener
    };

    // Colours and metrics of every menu, filled from the theme.
    struct Style
    {
        juce::Colour bg { 0xffd4d4d4u };
        juce::Colour text { 0xff1d1d1fu };
        juce::Colour border { 0xffc2c1c1u };
        juce::Colour hoverBg { 0x59007affu };
        juce::Colour hoverText { 0xffffffffu };
        juce::Colour selectedBg { 0xff007affu };
        juce::Colour selectedText { 0xffffffffu };
        juce::Colour selectedHoverBg { 0xff3399ffu };
        juce::Colour disabledText { 0xff9e9e9eu };
        juce::Colour scrollbarThumb { 0x33000000u };
        juce::Colour scrollbarTrack { 0x00000000u };
        int scrollbarWidth = 6;
        float fontSize = 12.0f;
        float headerFontSize = 10.0f;
        int itemHeight = 24;
        int headerHeight = 18;
        int separatorHeight = 9;
        int padding = 4;
        int leftPad = 18;
        int cornerRadius = 6;
        int shadowMargin = 16;
        juce::Typeface::Ptr typeface;
        juce::Typeface::Ptr headerTypeface;
    };

    // The process-wide style (created on first use).
    static Style& style();

    // What the menu reads of the pointer while it follows a press or a
    // deferred hover: its place on the screen and the left button. Reads the
    // real pointer unless replaced (tests drive it).
    struct PointerState
    {
        juce::Point<int> screenPosition;
        bool leftButtonDown = false;
    };
    static std::function<PointerState()>& pointerReader();

    DropdownMenu();
    ~DropdownMenu() override;

    std::function<void(int id, bool shift)> onSelect;
    int minimumWidth = 0;    // unscaled lower bound of the content width, 0 none
    int maximumHeight = 0;   // unscaled upper bound of the visible rows, 0 none
    juce::String headerText; // shown while Shift is held; empty: no header
    bool opensUpwards = false;

    // Shows the menu under the anchor's bottom-left corner (its top-left
    // corner when it opens upwards).
    void showForComponent(juce::Component& anchor, const std::vector<Item>& items, float scale, juce::Component* owner);
    // Shows the menu at a point on the screen, as a child of `owner` (or as a
    // desktop window when there is none). A root menu becomes modal and
    // follows the press that opened it while the left button stays down.
    void show(juce::Point<int> screenPoint, const std::vector<Item>& items, float scale, juce::Component* owner);

    // Closes this menu and its submenu; a root menu then deletes itself.
    void dismiss();
    // Dismisses the root of this menu's chain.
    void dismissTree();
    // Closes and deletes, at once, every menu that `owner` opened (open ones,
    // and dismissed ones not yet deleted). The owner's destructor calls it so
    // that no menu outlives the window.
    static void dismissMenusOwnedBy(juce::Component* owner);
    // Closes every open menu that `owner` opened (the modal machinery deletes
    // them later). An owner that changes size calls it: its menus were laid
    // out and placed for the old size.
    static void closeMenusOwnedBy(juce::Component* owner);
    // Root menus that exist now (shown and not yet deleted).
    static int liveMenuCount();

    // Row under a point in this menu's coordinates, -1 for none.
    int getItemIndexAt(juce::Point<float> point) const;
    void setHoveredItem(int index);
    void selectItem(int index);
    void showSubmenu(int index);
    void closeSubmenu();
    void setHeaderShown(bool shown);
    bool isAimingAtSubmenu(juce::Point<float> point) const;
    // One tick of the 16 ms timer (press-drag, deferred hover, header).
    void timerTick() { timerCallback(); }

    // State, for the owner and the tests.
    const std::vector<Item>& getItems() const { return items; }
    juce::Rectangle<int> getPanelBounds() const { return panelBounds; }
    int getVisibleHeight() const { return visibleHeight; }
    int getContentHeight() const { return contentHeight; }
    int getScrollOffset() const { return scrollOffset; }
    int getHoveredIndex() const { return hoveredIndex; }
    DropdownMenu* getSubmenu() const { return submenu.get(); }
    bool isFollowingPress() const { return pressDragActive; }
    bool isHoverDeferred() const { return pendingHover; }
    // Top of a row in this menu's coordinates.
    int getRowTop(int index) const;

    void mouseMove(const juce::MouseEvent& e) override;
    void mouseExit(const juce::MouseEvent& e) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    bool hitTest(int x, int y) override;
    void paint(juce::Graphics& g) override;
    void focusLost(FocusChangeType cause) override;
    void inputAttemptWhenModal() override;
    bool keyPressed(const juce::KeyPress& key, juce::Component* originatingComponent) override;
    bool keyStateChanged(bool isKeyDown, juce::Component* originatingComponent) override;

private:
    void timerCallback() override;
    DropdownMenu* rootMenu();
    juce::Font itemFont() const;
    juce::String labelOf(const Item& item) const;
    int widestRow(const std::vector<Item>& rows) const;
    int rowHeight(const Item& item) const;
    juce::Rectangle<int> innerPanel() const;
    void cancelPendingHover();
    void applyHover(int index);
    PointerState readPointer() const;

    bool headerShown = false;
    bool isSubmenu = false;
    bool hasSubmenus = false;
    DropdownMenu* parentMenu = nullptr;
    std::vector<Item> items;
    float scale = 1.0f;
    int hoveredIndex = -1;
    int openSubmenuIndex = -1;
    juce::Component::SafePointer<juce::Component> owner;
    std::unique_ptr<DropdownMenu> submenu;
    juce::Rectangle<int> panelBounds;
    bool pendingHover = false;
    int pendingIndex = -1;
    juce::Point<float> lastPointer;
    juce::Point<float> pointerNow;
    bool pressDragActive = false;
    bool buttonSeenDown = false;
    int scrollOffset = 0;
    int visibleHeight = 0;
    int contentHeight = 0;
    MenuMetrics metrics;
    bool dismissed = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(DropdownMenu)
};

// Appends an enabled item with a text, an id and a tick.
void addMenuItem(std::vector<DropdownMenu::Item>& items, const juce::String& text, int id, bool ticked);
