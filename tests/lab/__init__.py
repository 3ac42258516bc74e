"""The lab package: `from lab import Lab, build_path` (see lab/lab.py) and `CamLan`
(lab/camlan.py)."""
from .lab import *  # noqa: F401,F403
from .camlan import CamLan  # noqa: F401,E402
