#pragma once

struct Settings;

// The "Settings" panel: a widget for nearly every field of Settings, in collapsing sections, each
// writing straight into its field. Holds no state.
class SettingsWindow {
public:
    // Builds the window; needs a GUI frame.
    void draw(Settings& settings);
};
