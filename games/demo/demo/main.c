// The demo's main script.
