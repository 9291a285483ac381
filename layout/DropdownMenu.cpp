/*
 * Implements a popup menu that is either a desktop window, a child of an owner component, or a
 * submenu placed as a child of the root menu. show scales the style's metrics, sizes and places
 * the panel, records root menus in a shared list and makes them modal. Hovering a row with
 * sub-items creates a child DropdownMenu through showSubmenu, linked back by parentMenu; hitTest,
 * mouseUp and focusLost walk the resulting chain. A 16 ms timer follows a press-and-drag that
 * began before the menu appeared, delays hover changes while the pointer heads for an open
 * submenu, and shows the header while shift is held. Selecting an item dismisses the whole tree
 * before calling the root's onSelect.
 */
#include "DropdownMenu.h"

#include "KeyState.h"

#include <algorithm>

namespace
{
// Root menus from show() until they are deleted: a dismissed root waits for
// the modal machinery to delete it, and an owner that goes first must still
// be able to take it down.
std::vector<DropdownMenu*>& liveRootMenus()
{
    // Roots are added in show and removed only in the destructor, so the list also holds dismissed
    // roots that have not been deleted yet.
    static std::vector<DropdownMenu*> menus;
    return menus;
}

void forgetRootMenu(DropdownMenu* menu)
{
    auto& menus = liveRootMenus();
    // Removes every entry for the menu; a menu that is not listed is ignored.
    menus.erase(std::remove(menus.begin(), menus.end(), menu), menus.end());
}

DropdownMenu::PointerState readRealPointer()
{
    auto& desktop = juce::Desktop::getInstance();
    auto position = desktop.getMainMouseSource().getScreenPosition();
    // The position is divided by the desktop's global scale when that is not 1, then rounded; the
    // button state is read in real time rather than from queued events.
    if (const float scale = desktop.getGlobalScaleFactor(); scale != 1.0f)
        position /= scale;
    return { position.roundToInt(), juce::ModifierKeys::getCurrentModifiersRealtime().isLeftButtonDown() };
}
}

namespace
{
// The style lives until the framework shuts down (with the last plug-in
// instance), so the typefaces it holds are released with the framework's own.
struct SharedMenuStyle : private juce::DeletedAtShutdown
{
    DropdownMenu::Style style;
    // DeletedAtShutdown deletes the instance at framework shutdown; clearing the singleton pointer
    // here lets a later getInstance build a new one instead of returning the deleted one.
    ~SharedMenuStyle() override { clearSingletonInstance(); }
    JUCE_DECLARE_SINGLETON(SharedMenuStyle, false)
};
JUCE_IMPLEMENT_SINGLETON(SharedMenuStyle)
}

DropdownMenu::Style& DropdownMenu::style()
{
    return SharedMenuStyle::getInstance()->style;
}

std::function<DropdownMenu::PointerState()>& DropdownMenu::pointerReader()
{
    // Replaceable: readPointer falls back to the real pointer when this is set to an empty
    // function.
    static std::function<PointerState()> reader = readRealPointer;
    return reader;
}

DropdownMenu::DropdownMenu()
{
    setWantsKeyboardFocus(true);
    setOpaque(false);
}

DropdownMenu::~DropdownMenu()
{
    stopTimer();
    // The submenu goes first so that the children are destroyed before this menu; removing the key
    // listener and forgetting the root keeps no pointer to this menu around.
    submenu.reset();
    removeKeyListener(this);
    forgetRootMenu(this);
}

DropdownMenu::PointerState DropdownMenu::readPointer() const
{
    auto& reader = pointerReader();
    return reader ? reader() : readRealPointer();
}

DropdownMenu* DropdownMenu::rootMenu()
{
    auto* menu = this;
    while (menu->parentMenu != nullptr)
        menu = menu->parentMenu;
    return menu;
}

juce::Font DropdownMenu::itemFont() const
{
    // The font height scales with the menu: fontSize 14 at scale 1.5 gives 21.
    const float height = style().fontSize * scale;
    if (style().typeface != nullptr)
        return juce::Font(style().typeface).withHeight(height);
    return juce::Font(height);
}

juce::String DropdownMenu::labelOf(const Item& item) const
{
    // A prefix goes before the text, separated by two spaces.
    return item.prefix.isNotEmpty() ? item.prefix + "  " + item.text : item.text;
}

int DropdownMenu::widestRow(const std::vector<Item>& rows) const
{
    const auto font = itemFont();
    int widest = 0;
    // Separators take no width; rows with sub-items are measured with the flag set, for their
    // chevron.
    for (const auto& item : rows)
        if (! item.separator)
            widest = juce::jmax(widest, menuRowWidth(font.getStringWidthFloat(labelOf(item)), metrics.leftPad,
                                                     ! item.subItems.empty(), scale));
    return widest;
}

int DropdownMenu::rowHeight(const Item& item) const
{
    return item.separator ? metrics.separatorHeight : metrics.itemHeight;
}

juce::Rectangle<int> DropdownMenu::innerPanel() const
{
    // The shadow margin surrounds the drawn panel on every side.
    return panelBounds.reduced(metrics.shadowMargin);
}

int DropdownMenu::getRowTop(int index) const
{
    // Starts below the padding and the header, moved up by the scroll offset, then adds each
    // earlier row: with padding 4, no header, no scroll and items of 24, row 2 starts 52 below the
    // inner panel's top. An index past the end gives the bottom of the last row.
    int y = innerPanel().getY() + metrics.padding - scrollOffset + (headerShown ? metrics.headerHeight : 0);
    for (int i = 0; i < index && i < (int) items.size(); ++i)
        y += rowHeight(items[(size_t) i]);
    return y;
}

void DropdownMenu::showForComponent(juce::Component& anchor, const std::vector<Item>& newItems, float newScale,
                                    juce::Component* newOwner)
{
    const auto area = anchor.getScreenBounds();
    // Upward menus start from the anchor's top edge, all others from its bottom edge.
    show(opensUpwards ? area.getTopLeft() : area.getBottomLeft(), newItems, newScale, newOwner);
}

void DropdownMenu::show(juce::Point<int> screenPoint, const std::vector<Item>& newItems, float newScale,
                        juce::Component* newOwner)
{
    // Resets all per-show state, so a menu shown again starts with no hover, submenu, scroll or
    // dismissal.
    items = newItems;
    scale = newScale;
    owner = newOwner;
    hoveredIndex = openSubmenuIndex = -1;
    scrollOffset = 0;
    dismissed = false;

    const auto& theme = style();
    auto scaled = [this](int value) { return juce::roundToInt((float) value * scale); };
    // Each style size is scaled once and rounded: itemHeight 24 at scale 1.25 gives 30.
    metrics = { scaled(theme.itemHeight), scaled(theme.separatorHeight), scaled(theme.headerHeight),
                scaled(theme.padding), scaled(theme.leftPad), scaled(theme.cornerRadius), scaled(theme.shadowMargin) };

    int contentWidth = menuContentWidth(widestRow(items), minimumWidth, scale);
    contentHeight = headerShown ? metrics.headerHeight : 0;
    for (const auto& item : items)
        contentHeight += rowHeight(item);

    const int maximum = juce::roundToInt((float) maximumHeight * scale);
    // Scrolls only when a positive maximum is set and the content exceeds it; a scrolling menu is
    // 8 scaled pixels wider, for the scrollbar.
    const bool scrolls = maximumHeight > 0 && maximum > 0 && contentHeight > maximum;
    visibleHeight = scrolls ? maximum : contentHeight;
    if (scrolls)
        contentWidth += juce::roundToInt(8.0f * scale);

    // Height adds padding and shadow margin on both sides; width adds only the shadow margin on
    // each side.
    const int frame = 2 * (metrics.padding + metrics.shadowMargin);
    const int totalWidth = contentWidth + 2 * metrics.shadowMargin;
    const int totalHeight = visibleHeight + frame;
    const int gap = juce::roundToInt(2.0f * scale);

    if (isSubmenu)
    {
        // Submenus are children of the root menu, clamped to its area.
        auto* root = rootMenu();
        // Works in the root's coordinates, shifted so the panel rather than its shadow lands on
        // the point, 2 scaled pixels lower; it is pushed left and up to fit the root, then held at
        // 0.
        const auto point = root->getLocalPoint(nullptr, screenPoint);
        int x = point.x - metrics.shadowMargin;
        int y = point.y - metrics.shadowMargin + gap;
        if (x + totalWidth > root->getWidth())
            x = root->getWidth() - totalWidth;
        if (y + totalHeight > root->getHeight())
            y = root->getHeight() - totalHeight;
        setBounds(juce::jmax(0, x), juce::jmax(0, y), totalWidth, totalHeight);
        panelBounds = { 0, 0, totalWidth, totalHeight };
        root->addAndMakeVisible(this);
    }
    else if (owner != nullptr)
    {
        hasSubmenus = std::any_of(items.begin(), items.end(), [](const Item& item) { return ! item.subItems.empty(); });
        // The owner-local point and bounds go to placeMenuInOwner, which gives back the panel
        // rectangle and the visible height to use.
        const auto placed = placeMenuInOwner(owner->getLocalPoint(nullptr, screenPoint), owner->getLocalBounds(),
                                             contentWidth, contentHeight, visibleHeight, scrolls, metrics, scale,
                                             opensUpwards);
        visibleHeight = placed.visibleHeight;
        if (hasSubmenus)
        {
            // Cover the owner so that submenus can lie anywhere over it.
            setBounds(owner->getLocalBounds());
            panelBounds = placed.panel;
        }
        else
        {
            // Without submenus the component is just the panel, so the panel's origin is zero.
            setBounds(placed.panel);
            panelBounds = placed.panel.withZeroOrigin();
        }
        owner->addAndMakeVisible(this);
    }
    else
    {
        // An upward desktop menu puts its panel bottom `gap` above the point and a downward one
        // its panel top `gap` below it; the shadow margin lies outside either way.
        const int y = opensUpwards ? screenPoint.y + metrics.shadowMargin - gap - totalHeight
                                   : screenPoint.y - metrics.shadowMargin + gap;
        setBounds(screenPoint.x - metrics.shadowMargin, y, totalWidth, totalHeight);
        panelBounds = { 0, 0, totalWidth, totalHeight };
        addToDesktop(juce::ComponentPeer::windowIsTemporary);
        setVisible(true);
    }

    // Focus is taken only when the menu really is on screen, both by toFront and by the modal
    // state.
    const bool canTakeFocus = isShowing();
    toFront(canTakeFocus);
    addKeyListener(this);

    if (! isSubmenu)
    {
        // A root shown again is listed only once.
        if (std::find(liveRootMenus().begin(), liveRootMenus().end(), this) == liveRootMenus().end())
            liveRootMenus().push_back(this);
        // Modal with deleteWhenDismissed set, so exiting modal state hands the root to the modal
        // machinery for deletion.
        enterModalState(canTakeFocus, nullptr, true);
        // A button still down at show means the menu opened on a press; the timer then follows the
        // drag until the release.
        if (readPointer().leftButtonDown)
            pressDragActive = buttonSeenDown = true;
        // The timer also polls shift when there is a header to show.
        if (pressDragActive || headerText.isNotEmpty())
            startTimer(16);
    }
}

void DropdownMenu::dismiss()
{
    // A second call does nothing; dismissal is reached from focus loss, modal input, selection,
    // Escape and the owner.
    if (dismissed)
        return;
    dismissed = true;
    pressDragActive = false;
    cancelPendingHover();
    stopTimer();
    closeSubmenu();
    removeKeyListener(this);
    // Only the root is modal; exiting modal state lets the modal machinery delete it afterwards.
    if (! isSubmenu && isCurrentlyModal(false))
        exitModalState(0);
    setVisible(false);
    // Desktop menus leave the desktop; child menus are only hidden.
    if (isOnDesktop())
        removeFromDesktop();
}

void DropdownMenu::dismissTree()
{
    rootMenu()->dismiss();
}

void DropdownMenu::dismissMenusOwnedBy(juce::Component* ownerComponent)
{
    // Open ones and dismissed ones still waiting to be deleted: the modal
    // machinery leaves a menu alone once the component it sits in is deleted.
    const auto menus = liveRootMenus();
    for (auto* menu : menus)
        if (menu->owner == ownerComponent)
        {
            // dismiss leaves modal state and hides the menu before it is deleted at once.
            menu->dismiss();
            delete menu;
        }
}

void DropdownMenu::closeMenusOwnedBy(juce::Component* ownerComponent)
{
    // The same walk without deleting: dismissed roots stay listed until the modal machinery
    // deletes them.
    const auto menus = liveRootMenus();
    for (auto* menu : menus)
        if (menu->owner == ownerComponent)
            menu->dismiss();
}

int DropdownMenu::liveMenuCount()
{
    return (int) liveRootMenus().size();
}

int DropdownMenu::getItemIndexAt(juce::Point<float> point) const
{
    // A row counts only between the side paddings and inside the visible band, so a row scrolled
    // out of view returns -1 even where it would lie.
    const auto inner = innerPanel();
    const float left = (float) (inner.getX() + metrics.padding);
    const float right = (float) (inner.getRight() - metrics.padding);
    const int visibleTop = inner.getY() + metrics.padding;
    const int visibleBottom = visibleTop + visibleHeight;

    int top = getRowTop(0);
    for (int i = 0; i < (int) items.size(); ++i)
    {
        const int height = rowHeight(items[(size_t) i]);
        const bool visible = top + height > visibleTop && top < visibleBottom;
        if (! items[(size_t) i].separator && visible && point.x >= left && point.x < right
            && point.y >= (float) top && point.y < (float) (top + height))
            return i;
        top += height;
    }
    return -1;
}

bool DropdownMenu::isAimingAtSubmenu(juce::Point<float> point) const
{
    if (submenu == nullptr || ! submenu->isVisible())
        return false;
    // The submenu's bounds are in its parent's coordinates (the root's), converted here to this
    // menu's.
    const auto area = getLocalArea(submenu->getParentComponent(), submenu->getBounds()).toFloat();
    const float baseX = area.getX() + (float) submenu->metrics.shadowMargin;
    // The triangle runs from the previous pointer position to the submenu panel's left edge, from
    // its top to its bottom, leaving out the shadow margin.
    return triangleContains(lastPointer, { baseX, area.getY() }, { baseX, area.getBottom() }, point);
}

void DropdownMenu::cancelPendingHover()
{
    pendingHover = false;
    pendingIndex = -1;
}

void DropdownMenu::setHoveredItem(int index)
{
    // A different row while the pointer heads into the open submenu is deferred: pendingIndex
    // records it and the timer decides on a later tick.
    if (submenu != nullptr && submenu->isVisible() && index != openSubmenuIndex && isAimingAtSubmenu(pointerNow))
    {
        // Travelling toward the open submenu: decide at a later tick.
        pendingIndex = index;
        if (! pendingHover)
        {
            pendingHover = true;
            // The timer is started only when nothing is pending yet, so repeated moves do not keep
            // restarting its 16 ms period.
            startTimer(16);
        }
        return;
    }
    applyHover(index);
}

void DropdownMenu::applyHover(int index)
{
    cancelPendingHover();
    hoveredIndex = index;
    repaint();
    // Rows with sub-items open their submenu; any other row, or none, closes an open one.
    if (index >= 0 && index < (int) items.size() && ! items[(size_t) index].subItems.empty())
        showSubmenu(index);
    else
        closeSubmenu();
}

void DropdownMenu::showSubmenu(int index)
{
    // The same row keeps its open submenu.
    if (index == openSubmenuIndex)
        return;
    closeSubmenu();
    if (index < 0 || index >= (int) items.size() || items[(size_t) index].subItems.empty())
        return;

    openSubmenuIndex = index;
    const auto& subItems = items[(size_t) index].subItems;
    // The new menu is a submenu linked back to this one and keeps the same height limit; this menu
    // owns it through `submenu`.
    submenu = std::make_unique<DropdownMenu>();
    submenu->isSubmenu = true;
    submenu->parentMenu = this;
    submenu->maximumHeight = maximumHeight;

    // Opens right of the panel at the row's top, unless its expected width would pass the root's
    // right screen edge; then it opens to the left, ending at the panel's left edge.
    const int expectedWidth = submenuExpectedWidth(widestRow(subItems), scale);
    const auto inner = innerPanel();
    int x = inner.getRight();
    const int y = getRowTop(index);
    if (localPointToGlobal(juce::Point<int>(x, 0)).x + expectedWidth > rootMenu()->getScreenBounds().getRight())
        x = inner.getX() - expectedWidth;
    submenu->show(localPointToGlobal(juce::Point<int>(x, y)), subItems, scale, owner.getComponent());
}

void DropdownMenu::closeSubmenu()
{
    if (submenu != nullptr)
    {
        // Focus is handed back only when the submenu chain held it, so closing takes no focus from
        // elsewhere.
        const bool hadFocus = submenu->hasKeyboardFocus(true);
        submenu->dismiss();
        submenu.reset();
        if (hadFocus && isShowing())
            grabKeyboardFocus();
    }
    openSubmenuIndex = -1;
}

void DropdownMenu::selectItem(int index)
{
    if (index < 0 || index >= (int) items.size())
        return;
    const auto& item = items[(size_t) index];
    // Disabled rows, separators and rows that open submenus cannot be selected.
    if (! item.enabled || item.separator || ! item.subItems.empty())
        return;

    // Dismissing the root deletes this menu when it is a submenu: everything
    // needed afterwards is taken out first, and no member is touched after.
    const int id = item.id;
    // The callback's second argument is whether the header is shown, which follows shift.
    const bool shift = headerShown;
    auto* root = rootMenu();
    // The callback is moved out of the root so it still exists once the root is dismissed and
    // deleted; the root's copy is cleared.
    auto callback = std::move(root->onSelect);
    root->onSelect = nullptr;
    root->dismiss();
    if (callback)
        callback(id, shift);
}

void DropdownMenu::setHeaderShown(bool shown)
{
    // Only menus with header text react, and only to a change.
    if (headerText.isEmpty() || headerShown == shown)
        return;
    headerShown = shown;

    // Recomputes the heights as show does, then keeps the scroll offset within the new range.
    contentHeight = headerShown ? metrics.headerHeight : 0;
    for (const auto& item : items)
        contentHeight += rowHeight(item);
    visibleHeight = contentHeight;
    const int maximum = juce::roundToInt((float) maximumHeight * scale);
    if (maximum > 0 && maximum < visibleHeight)
        visibleHeight = maximum;
    scrollOffset = juce::jlimit(0, juce::jmax(0, contentHeight - visibleHeight), scrollOffset);

    const int totalHeight = visibleHeight + 2 * (metrics.padding + metrics.shadowMargin);
    // A root covering its owner keeps its component bounds and only moves panelBounds, repainting
    // the old and new panel; any other menu resizes itself. Upward menus keep their bottom edge
    // and grow upward.
    const bool coversOwner = ! isSubmenu && hasSubmenus && owner != nullptr;
    auto resized = coversOwner ? panelBounds : getBounds();
    resized = opensUpwards ? resized.withTop(resized.getBottom() - totalHeight) : resized.withHeight(totalHeight);
    if (coversOwner)
    {
        repaint(panelBounds.getUnion(resized));
        panelBounds = resized;
    }
    else
    {
        setBounds(resized);
        panelBounds = resized.withZeroOrigin();
        repaint();
    }
}


void DropdownMenu::mouseMove(const juce::MouseEvent& e)
{
    // pointerNow is set before the hover check so isAimingAtSubmenu sees the new point, while
    // lastPointer keeps the previous one until the end.
    pointerNow = e.position;
    const int index = getItemIndexAt(e.position);
    // A pending hover is decided again on every move, even over the same row.
    if (index != hoveredIndex || pendingHover)
        setHoveredItem(index);
    lastPointer = e.position;
}

void DropdownMenu::mouseExit(const juce::MouseEvent&)
{
    cancelPendingHover();
    // With a submenu open, the hovered row stays lit as the pointer leaves toward it.
    if (submenu == nullptr || ! submenu->isVisible())
    {
        hoveredIndex = -1;
        repaint();
    }
}

void DropdownMenu::mouseDown(const juce::MouseEvent& e)
{
    // A press outside the panel of a root, which may cover its owner, dismisses it.
    if (! isSubmenu && ! panelBounds.contains(e.getPosition()))
        dismiss();
}

void DropdownMenu::mouseUp(const juce::MouseEvent& e)
{
    // The release may lie over a submenu although the press began here.
    const auto screen = e.getScreenPosition();
    // Builds the chain from this menu down and tries the deepest menu first; the first visible one
    // containing the release, or else this menu, gets the selection, and index -1 selects nothing.
    std::vector<DropdownMenu*> chain;
    for (auto* menu = this; menu != nullptr; menu = menu->submenu.get())
        chain.push_back(menu);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        if ((*it)->isVisible() && (*it == this || (*it)->getScreenBounds().contains(screen)))
        {
            auto* menu = *it;
            menu->selectItem(menu->getItemIndexAt(menu->getLocalPoint(nullptr, screen).toFloat()));
            return;
        }
}

void DropdownMenu::mouseWheelMove(const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    if (visibleHeight >= contentHeight)
        return;
    // A wheel delta of 0.5 with itemHeight 24 lowers the offset by 24 * 6 * 0.5 = 72, held within
    // 0 and the content height less the visible height.
    scrollOffset = juce::jlimit(0, contentHeight - visibleHeight,
                                scrollOffset - juce::roundToInt((float) metrics.itemHeight * 6.0f * wheel.deltaY));
    repaint();
}

bool DropdownMenu::hitTest(int x, int y)
{
    // Points inside the panel always hit; the shadow margin outside it does not, unless a submenu
    // lies there.
    if (panelBounds.contains(x, y))
        return true;
    // Submenus are children of the root; every level of the chain counts.
    const auto point = localPointToGlobal(juce::Point<int>(x, y));
    for (auto* menu = submenu.get(); menu != nullptr; menu = menu->submenu.get())
        if (menu->isVisible() && menu->getScreenBounds().contains(point))
            return true;
    return false;
}

void DropdownMenu::focusLost(FocusChangeType)
{
    // Only the root reacts, and focus moving into any submenu of its chain keeps it open.
    if (isSubmenu || dismissed)
        return;
    if (auto* focused = juce::Component::getCurrentlyFocusedComponent())
        for (auto* menu = submenu.get(); menu != nullptr; menu = menu->submenu.get())
            if (focused == menu || menu->isParentOf(focused))
                return;
    dismiss();
}

void DropdownMenu::inputAttemptWhenModal()
{
    // Any input elsewhere while the root is modal dismisses it.
    dismiss();
}

bool DropdownMenu::keyPressed(const juce::KeyPress& key, juce::Component*)
{
    const auto mods = key.getModifiers();
    // Only Escape without shift, ctrl or alt closes the whole tree; otherwise false passes the key
    // on.
    if (key.getKeyCode() == juce::KeyPress::escapeKey && ! mods.isShiftDown() && ! mods.isCtrlDown()
        && ! mods.isAltDown())
    {
        dismissTree();
        return true;
    }
    return false;
}

bool DropdownMenu::keyStateChanged(bool, juce::Component*)
{
    // Shift shows the header on any change of key state; returning false lets other listeners see
    // the change.
    if (headerText.isNotEmpty())
        setHeaderShown(mk::platform::isShiftKeyDown());
    return false;
}

void DropdownMenu::timerCallback()
{
    if (pressDragActive)
    {
        // Polls the pointer each tick and maps it into this menu and into the open submenu.
        const auto pointer = readPointer();
        const auto local = getLocalPoint(nullptr, pointer.screenPosition).toFloat();
        const int mine = getItemIndexAt(local);
        int inSubmenu = -1;
        bool overSubmenu = false;
        if (submenu != nullptr && submenu->isVisible())
        {
            inSubmenu = submenu->getItemIndexAt(submenu->getLocalPoint(nullptr, pointer.screenPosition).toFloat());
            // Over the submenu means over one of its rows or anywhere inside its screen bounds,
            // shadow included.
            overSubmenu = inSubmenu >= 0 || submenu->getScreenBounds().contains(pointer.screenPosition);
        }

        pointerNow = local;
        // Over the submenu, this menu keeps the submenu's row lit and the submenu lights the row
        // under the pointer.
        if (overSubmenu)
        {
            cancelPendingHover();
            if (hoveredIndex != openSubmenuIndex)
            {
                hoveredIndex = openSubmenuIndex;
                repaint();
            }
            if (inSubmenu >= 0 && submenu->hoveredIndex != inSubmenu)
            {
                submenu->hoveredIndex = inSubmenu;
                submenu->repaint();
            }
        }
        else
        {
            if (mine != hoveredIndex)
                setHoveredItem(mine);
            // Away from the submenu, its highlight is cleared.
            if (submenu != nullptr && submenu->hoveredIndex != -1)
            {
                submenu->hoveredIndex = -1;
                submenu->repaint();
            }
        }
        lastPointer = local;

        // A release after a press seen here selects what lies under the pointer, the submenu's row
        // first; a release over nothing only ends the drag and leaves the menu open.
        if (buttonSeenDown && ! pointer.leftButtonDown)
        {
            pressDragActive = false;
            if (overSubmenu && inSubmenu >= 0)
                submenu->selectItem(inSubmenu);
            else if (mine >= 0)
                selectItem(mine);
            return;
        }
        // Remembers this tick's button state; a button found up ends the drag with no selection.
        buttonSeenDown = pointer.leftButtonDown;
        if (! pointer.leftButtonDown)
        {
            pressDragActive = false;
            return;
        }
    }

    if (pendingHover)
    {
        const auto pointer = readPointer();
        const auto local = getLocalPoint(nullptr, pointer.screenPosition).toFloat();
        // A pending hover is cancelled once the pointer enters the submenu, kept while it still
        // heads there (with the triangle rebuilt from the newest point), and applied as soon as it
        // turns away.
        if (submenu != nullptr && submenu->isVisible() && submenu->getScreenBounds().contains(pointer.screenPosition))
        {
            cancelPendingHover();
            lastPointer = local;
        }
        else if (isAimingAtSubmenu(local))
        {
            lastPointer = local;
        }
        else
        {
            const int index = pendingIndex;
            lastPointer = local;
            applyHover(index);
        }
    }

    // The header follows shift on every tick as well as on key events.
    if (headerText.isNotEmpty())
        if (const bool shift = mk::platform::isShiftKeyDown(); shift != headerShown)
            setHeaderShown(shift);

    // The timer stops only when no drag, pending hover or header remains.
    if (! pressDragActive && ! pendingHover && headerText.isEmpty())
        stopTimer();
}

void DropdownMenu::paint(juce::Graphics& g)
{
    const auto& theme = style();
    const auto inner = innerPanel();
    const auto ix = (float) inner.getX(), iy = (float) inner.getY();
    const auto iw = (float) inner.getWidth(), ih = (float) inner.getHeight();
    const int margin = metrics.shadowMargin;

    // Draws shadow rings from the outermost in, each one pixel wider and shifted down by one;
    // alpha is 0.04 times the square of 1 - i / margin, so with margin 8 ring 4 gets 0.01 and ring
    // 8 none. A margin of 0 draws no rings.
    for (int i = margin; i >= 1; --i)
    {
        const float fade = 1.0f - (float) i / (float) margin;
        g.setColour(juce::Colours::black.withAlpha(0.04f * fade * fade));
        g.fillRoundedRectangle(ix - (float) i, iy - (float) i + 1.0f, juce::jmax(0.0f, iw + 2.0f * (float) i),
                               juce::jmax(0.0f, ih + 2.0f * (float) i), (float) (i + metrics.cornerRadius));
    }

    g.setColour(theme.bg);
    g.fillRoundedRectangle(ix, iy, iw, ih, (float) metrics.cornerRadius);
    g.setColour(theme.border);
    // The border is inset half a pixel so its 1-pixel line covers whole pixels.
    g.drawRoundedRectangle(ix + 0.5f, iy + 0.5f, juce::jmax(0.0f, iw - 1.0f), juce::jmax(0.0f, ih - 1.0f),
                           (float) metrics.cornerRadius, 1.0f);

    juce::Graphics::ScopedSaveState clipped(g);
    // Clips to the visible band between the paddings, so scrolled rows never paint over them.
    g.reduceClipRegion(inner.getX(), inner.getY() + metrics.padding, inner.getWidth(), visibleHeight);

    auto scaled = [this](float value) { return juce::roundToInt(value * scale); };
    if (headerShown)
    {
        g.setFont(theme.typeface != nullptr ? juce::Font(theme.typeface).withHeight(theme.headerFontSize * scale)
                                            : juce::Font(theme.headerFontSize * scale));
        g.setColour(theme.text);
        // The header sits above the first row and scrolls with the content.
        g.drawText(headerText, inner.getX() + scaled(8.0f), inner.getY() + metrics.padding - scrollOffset,
                   inner.getWidth() - scaled(16.0f), metrics.headerHeight, juce::Justification::centredLeft, false);
    }

    const auto font = itemFont();
    g.setFont(font);
    const int visibleTop = inner.getY() + metrics.padding;
    int top = getRowTop(0);
    for (int i = 0; i < (int) items.size(); ++i)
    {
        const auto& item = items[(size_t) i];
        const int height = rowHeight(item);
        const int rowTop = top;
        top += height;
        // Rows wholly outside the band are skipped but still advance `top`.
        if (rowTop + height <= visibleTop || rowTop >= visibleTop + visibleHeight)
            continue;

        if (item.separator)
        {
            g.setColour(theme.border);
            // Separators are a one-pixel line halfway down their row, inset 4 scaled pixels at
            // each side.
            g.fillRect(inner.getX() + scaled(4.0f), rowTop + metrics.separatorHeight / 2,
                       inner.getWidth() - scaled(8.0f), 1);
            continue;
        }

        const juce::Rectangle<int> row(inner.getX() + metrics.padding, rowTop, inner.getWidth() - 2 * metrics.padding,
                                       metrics.itemHeight);
        juce::Colour colour = theme.text;
        // Disabled rows never show the hover highlight.
        if (! item.enabled)
        {
            colour = theme.disabledText;
        }
        else if (i == hoveredIndex)
        {
            g.setColour(theme.hoverBg);
            g.fillRoundedRectangle(row.toFloat(), 4.0f * scale);
            colour = theme.hoverText;
        }
        g.setColour(colour);

        if (item.ticked)
            g.strokePath(menuTickPath(row.withWidth(metrics.leftPad).toFloat(), font.getHeight()),
                         juce::PathStrokeType(1.5f * scale, juce::PathStrokeType::curved,
                                              juce::PathStrokeType::rounded));

        if (! item.subItems.empty())
        {
            const float ascent = font.getAscent();
            const float x0 = (float) (row.getRight() - scaled(12.0f));
            const float yc = (float) row.getY() + (float) row.getHeight() / 2.0f;
            juce::Path chevron;
            chevron.startNewSubPath(x0, yc - 0.25f * ascent);
            chevron.lineTo(x0 + 0.3f * ascent, yc);
            chevron.lineTo(x0, yc + 0.25f * ascent);
            g.strokePath(chevron, juce::PathStrokeType(1.5f));
        }

        // The label takes the row less the left pad less 8 scaled pixels, never below 0.
        const int labelWidth = juce::jmax(0, juce::jmax(0, row.getWidth() - metrics.leftPad) - scaled(8.0f));
        g.drawText(labelOf(item), row.getX() + metrics.leftPad, row.getY(), labelWidth, row.getHeight(),
                   juce::Justification::centredLeft, true);
    }

    if (visibleHeight < contentHeight)
    {
        const float width = (float) theme.scrollbarWidth * scale;
        const float x = ix + iw - width - 2.0f * scale;
        const float trackTop = iy + (float) metrics.padding;
        // A fully transparent track colour skips the track.
        if (theme.scrollbarTrack.getAlpha() != 0)
        {
            g.setColour(theme.scrollbarTrack);
            g.fillRoundedRectangle(x, trackTop, width, (float) visibleHeight, width / 2.0f);
        }
        // The thumb's length is the visible share of the track, at least 20 scaled pixels: 200
        // visible of 800 gives 50. The offset's share of its range sets its place: 300 of 600 puts
        // it (200 - 50) / 2 = 75 below the track's top.
        const float thumbHeight = juce::jmax((float) visibleHeight / (float) contentHeight * (float) visibleHeight,
                                             20.0f * scale);
        const float thumbTop = trackTop + (float) scrollOffset / (float) (contentHeight - visibleHeight)
                                              * ((float) visibleHeight - thumbHeight);
        g.setColour(theme.scrollbarThumb);
        g.fillRoundedRectangle(x, thumbTop, width, thumbHeight, width / 2.0f);
    }
}

void addMenuItem(std::vector<DropdownMenu::Item>& items, const juce::String& text, int id, bool ticked)
{
    // Appends an item with only text, id and tick set; every other field keeps Item's defaults.
    DropdownMenu::Item item;
    item.text = text;
    item.id = id;
    item.ticked = ticked;
    items.push_back(item);
}
