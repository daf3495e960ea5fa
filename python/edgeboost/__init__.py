"""edgeboost: edge-enhances grayscale images exactly as the edgeboost tool does.

enhance(image, level=9, maxval=None) takes any 2-D buffer of uint8 or uint16
samples (a numpy array, C-ordered or strided) and returns a new array of the
same type and shape; enhance_file(source, destination, level=9) enhances every
image of a PGM file into another. Both release Python's lock while they work,
so that threads enhance at once, and raise ValueError, TypeError or OSError
with the library's reason.
"""
from ._edgeboost import __version__, enhance, enhance_file

__all__ = ["enhance", "enhance_file", "__version__"]
