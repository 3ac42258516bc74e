"""The lab package: `from lab import Lab, build_path` (see lab/lab.py)."""
from .lab import *  # noqa: F401,F403
