// Start-up lives here.
