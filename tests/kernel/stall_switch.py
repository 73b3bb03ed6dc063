"""Inside the test guest: a relay between the USB/IP host controller and iowemu-usbip that can make
the device stop answering at an exact report: after the next N reports on the LCD interface, the
emulator is told to stall before the report after them reaches it.

A refresh follows the open sequence at once, faster than a test could watch the log and send the
command itself; in the data path the moment is exact.
"""

import select
import socket
import struct
import threading

OP_HEADER = 8
IMPORT_REQUEST = 0x8003
BUS_ID_SIZE = 32
URB_HEADER = 48
CMD_SUBMIT = 1
DIRECTION_OUT = 0


def is_lcd_report(endpoint, direction, setup):
    """A report for the LCD interface: SET_REPORT to interface 1 on endpoint 0 (IOW24/40), or
    interrupt OUT on endpoint 2 (IOW56)."""
    if direction != DIRECTION_OUT:
        return False
    if endpoint == 0:
        request_type, request, _, index, _ = struct.unpack("<BBHHH", setup)
        return request_type == 0x21 and request == 0x09 and index == 1
    return endpoint == 2


class StallSwitch:
    """Listens on a port of its own and relays each connection to the emulator's port."""

    def __init__(self, device_port, stall):
        self.device_port = device_port
        self.stall = stall
        self.lock = threading.Lock()
        self.reports_left = None
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = str(self.listener.getsockname()[1])
        self.threads = []
        threading.Thread(target=self._accept, daemon=True).start()

    def stall_after(self, count):
        """The device stops answering once count more LCD reports have reached it."""
        with self.lock:
            self.reports_left = count

    def _accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            device = socket.create_connection(("127.0.0.1", int(self.device_port)))
            for end in (client, device):
                end.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            thread = threading.Thread(target=self._relay, args=(client, device), daemon=True)
            thread.start()
            self.threads.append(thread)

    def _before_lcd_report(self):
        with self.lock:
            if self.reports_left is None:
                return
            if self.reports_left > 0:
                self.reports_left -= 1
                return
            self.reports_left = None
        self.stall()

    def _relay(self, client, device):
        """Moves bytes both ways; reads the host's side as whole messages, so that a report can be
        held back until the device has been stalled."""
        pending = b""
        imported = False
        try:
            while True:
                readable, _, _ = select.select([client, device], [], [])
                if device in readable:
                    data = device.recv(65536)
                    if not data:
                        return
                    client.sendall(data)
                if client not in readable:
                    continue
                data = client.recv(65536)
                if not data:
                    return
                pending += data
                while True:
                    size = self._message_size(pending, imported)
                    if size == 0 or len(pending) < size:
                        break
                    message, pending = pending[:size], pending[size:]
                    if not imported:
                        imported = struct.unpack(">H", message[2:4])[0] == IMPORT_REQUEST
                    elif self._lcd_report(message):
                        self._before_lcd_report()
                    device.sendall(message)
        except OSError:
            return
        finally:
            client.close()
            device.close()

    @staticmethod
    def _message_size(data, imported):
        """The size of the whole message that data starts with; 0 while its header is incomplete."""
        if not imported:
            if len(data) < OP_HEADER:
                return 0
            code = struct.unpack(">H", data[2:4])[0]
            return OP_HEADER + (BUS_ID_SIZE if code == IMPORT_REQUEST else 0)
        if len(data) < URB_HEADER:
            return 0
        command, _, _, direction, _, _, length = struct.unpack(">IIIIIII", data[:28])
        if command == CMD_SUBMIT and direction == DIRECTION_OUT:
            return URB_HEADER + length
        return URB_HEADER

    @staticmethod
    def _lcd_report(message):
        command, _, _, direction, endpoint = struct.unpack(">IIIII", message[:20])
        return command == CMD_SUBMIT and is_lcd_report(endpoint, direction, message[40:48])

    def close(self):
        self.listener.close()
