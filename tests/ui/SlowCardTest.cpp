// The main window over a card whose every read is slow.
