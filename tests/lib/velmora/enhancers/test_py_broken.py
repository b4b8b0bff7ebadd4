# An enhancer that cannot load: importing it fails.
raise ImportError("this enhancer is broken on purpose")
