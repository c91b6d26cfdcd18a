# Tavrin control surface for Ableton Live.
#
# Live loads this package from the "Remote Scripts" folder of its User Library and calls
# create_instance() when "Tavrin" is chosen as a control surface. Tavrin Studio compares the
# version below with the copy it ships and rewrites an older installed copy at start-up.
#
# This placeholder streams no telemetry yet; it only lets Live load the surface cleanly.

SCRIPT_VERSION = "1.1.1"


class TavrinSurface(object):
    """A control surface that claims no controls and sends nothing."""

    def __init__(self, c_instance):
        self._c_instance = c_instance

    def disconnect(self):
        self._c_instance = None

    def connect_script_instances(self, instantiated_scripts):
        pass

    def refresh_state(self):
        pass

    def update_display(self):
        pass

    def build_midi_map(self, midi_map_handle):
        pass

    def receive_midi(self, midi_bytes):
        pass

    def can_lock_to_devices(self):
        return False

    def suggest_input_port(self):
        return ""

    def suggest_output_port(self):
        return ""

    def suggest_map_mode(self, cc_no, channel):
        return -1


def create_instance(c_instance):
    return TavrinSurface(c_instance)
