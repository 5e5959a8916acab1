#pragma once

// Names the application as the desktop knows it; called once the application
// object exists. The desktop entry's name (without ".desktop") becomes the
// window's app id under Wayland, by which the desktop finds the entry's icon
// and name for the window.
void SetApplicationIdentity();
