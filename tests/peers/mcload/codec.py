"""The multicast loading protocol's codec, for the test load server.

Frames: a 32-byte header of eight big-endian signed 32-bit words (Type,
MsgNo, FrNo, DataSize, SourceId, Checksum, DestId, Key) and a payload that
depends on the type. Node records (inside CONN and ICONN): 304 bytes, eight
32-byte address texts, then eight lengths and four words (hwIdSize, id, net,
spare), big-endian. The UDP connect message (Establish, EstablishAck): 64
bytes, words little-endian, addresses in network order, each port in the first
two bytes of a four-byte slot.
"""

import socket
import struct
from dataclasses import dataclass, field

(SET, STR, ETR, DFR, RDY, ACK, NAK, PING, ALIVE, CONN, CONND, DISCN, SUS, RES, ICONN) = range(15)
TYPE_NAMES = ("SET", "STR", "ETR", "DFR", "RDY", "ACK", "NAK", "PING", "ALIVE", "CONN", "CONND", "DISCN", "SUS",
              "RES", "ICONN")
INCLUDE, EXCLUDE = 0, 1
ESTABLISH, ESTABLISH_ACK = 14, 15

HEADER_SIZE = 32
STR_FIXED = 16
PING_SIZE, ALIVE_SIZE = 40, 36
NODE_SIZE = 304
ADDRESSES, ADDRESS_SIZE = 8, 32
COUNTED = frozenset((STR, DFR, NAK, CONN, ICONN))
CONNECT_SIZE = 64
STRING_ID_SIZE = 32

_HEADER = struct.Struct(">8i")
_NODE_WORDS = struct.Struct(">12i")


class FrameError(ValueError):
    """A frame that is not well formed: too short, or its header claims a payload it lacks."""


def _words(values):
    return struct.pack(f">{len(values)}i", *values)


def header(type, msg_no, fr_no, data_size, source_id, checksum=0, dest_id=0, key=0):
    return _HEADER.pack(type, msg_no, fr_no, data_size, source_id, checksum, dest_id, key)


def dfr(data, msg_no, fr_no, source_id):
    return header(DFR, msg_no, fr_no, len(data), source_id) + bytes(data)


def str_frame(processors, select, msg_no, msg_size, frame_size, n_frames, source_id):
    payload = _words([msg_size, frame_size, n_frames, select] + list(processors))
    return header(STR, msg_no, -1, len(payload), source_id) + payload


def nak(frame_numbers, msg_no, source_id):
    payload = _words(list(frame_numbers))
    return header(NAK, msg_no, -1, len(payload), source_id) + payload


def conn(nodes, source_id, type=CONN):
    payload = b"".join(node.encode() for node in nodes)
    return header(type, -1, -1, len(payload), source_id) + payload


def other(type, source_id, msg_no, fr_no):
    """Any frame without a counted payload; PING carries -1 and 0, ALIVE 0."""
    payload = _words([-1, 0]) if type == PING else _words([0]) if type == ALIVE else b""
    return header(type, msg_no, fr_no, -1, source_id) + payload


def announced_size(type, data_size):
    if type in COUNTED:
        return HEADER_SIZE + data_size
    return PING_SIZE if type == PING else ALIVE_SIZE if type == ALIVE else HEADER_SIZE


@dataclass
class NodeId:
    """How one node can be reached: up to eight address texts."""
    addresses: list
    id: int = 0
    net: int = 0
    spare: int = 0
    hw_id_size: int = None
    lengths: list = None

    def encode(self):
        if len(self.addresses) > ADDRESSES or any(len(a) > ADDRESS_SIZE for a in self.addresses):
            raise ValueError("at most 8 addresses of at most 32 bytes")
        texts = b"".join(bytes(a).ljust(ADDRESS_SIZE, b"\0") for a in self.addresses)
        texts = texts.ljust(ADDRESSES * ADDRESS_SIZE, b"\0")
        lengths = self.lengths if self.lengths is not None else [len(a) for a in self.addresses]
        lengths = list(lengths) + [0] * (ADDRESSES - len(lengths))
        size = self.hw_id_size if self.hw_id_size is not None else len(self.addresses)
        return texts + _NODE_WORDS.pack(*lengths, size, self.id, self.net, self.spare)

    @classmethod
    def decode(cls, data):
        if len(data) < NODE_SIZE:
            raise FrameError("node record shorter than 304 bytes")
        words = _NODE_WORDS.unpack_from(data, ADDRESSES * ADDRESS_SIZE)
        lengths = list(words[:ADDRESSES])
        slots = [bytes(data[i * ADDRESS_SIZE:(i + 1) * ADDRESS_SIZE]) for i in range(ADDRESSES)]
        addresses = [slot[:max(0, min(n, ADDRESS_SIZE))] for slot, n in zip(slots, lengths)][:max(0, min(words[8], 8))]
        node = cls(addresses, id=words[9], net=words[10], spare=words[11], hw_id_size=words[8], lengths=lengths)
        node.slots = slots
        return node


@dataclass
class Frame:
    type: int
    msg_no: int
    fr_no: int
    data_size: int
    source_id: int
    checksum: int
    dest_id: int
    key: int
    size: int
    data: bytes = None
    str_info: tuple = None  # message size, frame size, number of frames, select flag, processors
    frame_numbers: list = None
    nodes: list = field(default=None)
    ping: tuple = None
    alive: int = None

    @property
    def name(self):
        return TYPE_NAMES[self.type] if 0 <= self.type < len(TYPE_NAMES) else "???"


def decode(data):
    """Reads a received frame; FrameError when it is not well formed."""
    data = bytes(data)
    if len(data) < HEADER_SIZE:
        raise FrameError("shorter than the 32-byte header")
    words = _HEADER.unpack_from(data)
    type, data_size = words[0], words[3]
    if type in COUNTED and data_size < 0:
        raise FrameError("negative DataSize")
    if type == STR and data_size < STR_FIXED:
        raise FrameError("STR below its 16 fixed bytes")
    size = announced_size(type, data_size)
    if size > len(data):
        raise FrameError(f"header claims {size} bytes, {len(data)} arrived")
    frame = Frame(*words, size=size)
    payload = data[HEADER_SIZE:size]
    if type == DFR:
        frame.data = payload
    elif type == STR:
        fixed = struct.unpack_from(">4i", payload)
        count = data_size // 4 - 4
        frame.str_info = fixed + (list(struct.unpack_from(f">{count}i", payload, STR_FIXED)),)
    elif type == NAK:
        frame.frame_numbers = list(struct.unpack_from(f">{data_size // 4}i", payload))
    elif type in (CONN, ICONN):
        frame.nodes = [NodeId.decode(payload[i * NODE_SIZE:]) for i in range(data_size // NODE_SIZE)]
    elif type == PING:
        frame.ping = struct.unpack_from(">2i", payload)
    elif type == ALIVE:
        frame.alive = struct.unpack_from(">i", payload)[0]
    return frame


def valid(data, low=-1, high=-1):
    """Whether a received frame is well formed; the range applies to the STR
    list, the NAK list and the DFR frame number unless low or high is -1."""
    try:
        frame = decode(data)
    except FrameError:
        return False
    ranged = low != -1 and high != -1

    def in_range(value):
        return not ranged or (low & 0xFFFFFFFF) <= (value & 0xFFFFFFFF) <= (high & 0xFFFFFFFF)

    def list_ends(values):
        for value in values:
            if value == 0:
                return True
            if not in_range(value):
                return False
        return False

    if frame.type == STR:
        return list_ends(frame.str_info[4]) and frame.msg_no != 0
    if frame.type == ETR:
        return frame.msg_no != 0
    if frame.type == DFR:
        return in_range(frame.fr_no)
    if frame.type == NAK:
        return list_ends(frame.frame_numbers)
    return frame.type in (RDY, ACK, PING, ALIVE, DISCN)


@dataclass
class ConnectMessage:
    """Establish (a board to the load server) and EstablishAck (the multicast group)."""
    opcode: int
    single_port: int = 0
    single_address: str = "0.0.0.0"
    multicast_port: int = 0
    multicast_address: str = "0.0.0.0"
    answer_port: int = 0
    answer_address: str = "0.0.0.0"
    string_id: bytes = b""
    version: int = 0

    def encode(self):
        return (struct.pack("<iiHH", self.version, self.opcode, self.single_port, 0)
                + socket.inet_aton(self.single_address)
                + struct.pack("<HH", self.multicast_port, 0) + socket.inet_aton(self.multicast_address)
                + struct.pack(">H", self.answer_port) + b"\0\0" + socket.inet_aton(self.answer_address)
                + bytes(self.string_id)[:STRING_ID_SIZE].ljust(STRING_ID_SIZE, b"\0"))

    @classmethod
    def decode(cls, data):
        if len(data) != CONNECT_SIZE:
            raise ValueError("a connect message is 64 bytes")
        version, opcode, single_port = struct.unpack_from("<iiH", data)
        multicast_port = struct.unpack_from("<H", data, 16)[0]
        answer_port = struct.unpack_from(">H", data, 24)[0]
        return cls(opcode=opcode, version=version, single_port=single_port,
                   single_address=socket.inet_ntoa(data[12:16]), multicast_port=multicast_port,
                   multicast_address=socket.inet_ntoa(data[20:24]), answer_port=answer_port,
                   answer_address=socket.inet_ntoa(data[28:32]), string_id=bytes(data[32:64]).split(b"\0")[0])
