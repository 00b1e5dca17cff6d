"""The test provider: a loopback HTTPS stand-in for a zovafy provider."""
