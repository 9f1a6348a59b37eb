#pragma once

struct Settings;

// The "Settings" panel: a widget for nearly every field of Settings, in collapsing sections, each
// writing straight into its field. Holds no state.
class SettingsWindow {
public:
    // Builds the window; needs a GUI frame. A float field that the widgets leave infinite or NaN (a
    // number typed past float's range reads as an infinity) gets back the value it had before.
    void draw(Settings& settings);
};

// Every float setting of the panel that is finite in `lastFinite` but not in `settings` gets back its
// value from `lastFinite`, with one WRN naming the setting by its section and label; a colour is held
// whole. Returns whether any setting was held.
bool holdFinite(Settings& settings, const Settings& lastFinite);
