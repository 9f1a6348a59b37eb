#pragma once

#include "PanelPlacement.hpp"

struct Settings;

// The "Settings" panel: a widget for nearly every field of Settings, in collapsing sections, each
// writing straight into its field. Holds nothing but where the panel stands.
class SettingsWindow {
public:
    // Builds the window; needs a GUI frame. A float field that the widgets leave infinite or NaN (a
    // number typed past float's range reads as an infinity) gets back the value it had before.
    void draw(Settings& settings);

private:
    PanelPlacement placement{ImVec2(0.0f, 0.0f), ImVec2(300.0f, 550.0f)};
};

// Every float setting of the panel that is finite in `lastFinite` but not in `settings` gets back its
// value from `lastFinite`, with one WRN naming the setting by its section and label; a colour is held
// whole. Returns whether any setting was held.
bool holdFinite(Settings& settings, const Settings& lastFinite);
