"""Colours and metrics shared by all artwork (one dark look, built on the theme)."""

# Surfaces, from the window's floor up to raised controls.
FLOOR = "#0e1820"
FLOOR_LIGHT = "#132029"
PANEL = "#14212b"
PANEL_STROKE = "#213240"
FIELD = "#0b141b"
RAISED = "#1b2a36"
RAISED_HOVER = "#243747"
RAISED_PRESSED = "#15212b"
LINE = "#2c3e4a"          # the menu border of the theme
LINE_HOVER = "#41596b"

# Text.
TEXT = "#e6edf2"
TEXT_MUTED = "#8da1b1"
TEXT_DIM = "#5c7080"

# Accents: recorded notes and every "on" state, the playhead cursor, recording.
ACCENT = "#f4b03c"        # recorded note colour of the theme
ACCENT_HOVER = "#f7c069"  # selected-hover colour of the theme menu
ACCENT_PRESSED = "#d8962a"
ON_ACCENT = "#13202b"     # the theme's dark
CURSOR = "#64c8ff"        # cursor colour of the theme
CURSOR_HOVER = "#93daff"
CURSOR_PRESSED = "#3aa9e8"
RECORD = "#ff5a4e"
CASCADE = "#f5c400"       # the keyboards' cascade-target colour

# Metrics.
CONTROL_RADIUS = 6        # buttons and fields 23 px high
CARD_RADIUS = 14          # dialogs
KEY_RADIUS = 3            # keys 21 x 100
ICON_STROKE = 1.5
LABEL_SIZE = 8.2          # capitals on controls (em size, user units)
LABEL_TRACKING = 0.55
