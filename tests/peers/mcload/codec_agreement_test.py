"""The test load server's codec against the board's C++ codec, both ways:
the frames and connect messages the C++ codec builds are the bytes this codec
builds from the same values and decode to them; what this codec encodes, the
C++ codec reads the same (mcboot_codec_tool, given as the argument)."""

import os
import random
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import codec  # noqa: E402
from codec import NodeId  # noqa: E402

TOOL = None


def run(*args, stdin=""):
    return subprocess.run([TOOL, *args], input=stdin, capture_output=True, text=True, check=True, timeout=60).stdout


def tool_nodes():
    return [NodeId([b"10.1.2.3", b"10.1.2.3:2"], id=4, net=1, spare=-1),
            NodeId([b"00:11:22:33:44:55", b""], id=-1, net=1, spare=-1)]


def expected_writes():
    frames = {f"other-{t}": codec.other(t, 17, t * 3 - 1, t - 2) for t in range(15)}
    frames["dfr"] = codec.dfr(b"\x00\x01\xfe\xff load module", 5, 3, 17)
    frames["dfr-empty"] = codec.dfr(b"", 5, 4, 17)
    frames["str-include"] = codec.str_frame([3, 0x7FFFFFFF, 0], codec.INCLUDE, 8, 100000, 8000, 13, 1)
    frames["str-exclude-empty"] = codec.str_frame([], codec.EXCLUDE, 9, 10, 1500, 1, 1)
    frames["nak"] = codec.nak([0x10000, 2, 0], 8, 17)
    frames["conn"] = codec.conn(tool_nodes(), 17)
    frames["iconn"] = codec.conn(tool_nodes()[:1], 17, codec.ICONN)
    frames["establish"] = codec.ConnectMessage(codec.ESTABLISH, 5012, "10.1.2.3", answer_port=1234,
                                               answer_address="10.1.2.3", string_id=b"10.1.2.3:2").encode()
    frames["establish-ack"] = codec.ConnectMessage(codec.ESTABLISH_ACK, 5012, "10.1.2.3", 5013,
                                                   "239.1.2.3").encode()
    return frames


def describe(data):
    """What mcboot_codec_tool read prints for a frame, from this codec's reading."""
    head = [int.from_bytes(data[i:i + 4], "big", signed=True) for i in range(0, 32, 4)]
    try:
        frame = codec.decode(data)
    except codec.FrameError:
        return (f"type {head[0]} msg {head[1]} fr {head[2]} source {head[4]} checksum {head[5]} dest {head[6]} "
                f"key {head[7]} size {len(data)} valid 0")
    text = (f"type {frame.type} msg {frame.msg_no} fr {frame.fr_no} source {frame.source_id} "
            f"checksum {frame.checksum} dest {frame.dest_id} key {frame.key} size {frame.size} "
            f"valid {int(codec.valid(data))}")
    if frame.data is not None:
        text += " data " + frame.data.hex()
    if frame.str_info is not None:
        text += " str " + " ".join(map(str, frame.str_info[:4])) + " list" + "".join(f" {p}" for p in frame.str_info[4])
    if frame.frame_numbers is not None:
        text += " nak" + "".join(f" {n}" for n in frame.frame_numbers)
    for node in frame.nodes or []:
        text += f" node {node.id} {node.net} {node.hw_id_size} {node.spare}"
        text += "".join(f" {n}:{slot.hex()}" for n, slot in zip(node.lengths, node.slots))
    if frame.ping is not None:
        text += f" ping {frame.ping[0]} {frame.ping[1]}"
    if frame.alive is not None:
        text += f" alive {frame.alive}"
    return text


class CodecAgreement(unittest.TestCase):
    def test_the_boards_frames_are_this_codecs_bytes(self):
        written = dict(line.split() for line in run("write").splitlines())
        expected = expected_writes()
        self.assertEqual(sorted(written), sorted(expected))
        for name, data in expected.items():
            with self.subTest(name):
                self.assertEqual(written[name], data.hex())

    def test_this_codec_reads_the_boards_frames(self):
        written = {name: bytes.fromhex(text) for name, text in (line.split() for line in run("write").splitlines())}
        str_frame = codec.decode(written["str-include"])
        self.assertEqual(str_frame.str_info, (100000, 8000, 13, codec.INCLUDE, [3, 0x7FFFFFFF, 0]))
        self.assertEqual(codec.decode(written["nak"]).frame_numbers, [0x10000, 2, 0])
        self.assertEqual(codec.decode(written["dfr"]).data, b"\x00\x01\xfe\xff load module")
        nodes = codec.decode(written["conn"]).nodes
        self.assertEqual([(n.addresses, n.id, n.net, n.spare) for n in nodes],
                         [([b"10.1.2.3", b"10.1.2.3:2"], 4, 1, -1), ([b"00:11:22:33:44:55", b""], -1, 1, -1)])
        self.assertEqual(codec.decode(written["other-7"]).ping, (-1, 0))
        self.assertEqual(codec.decode(written["other-8"]).alive, 0)
        for counted in (codec.STR, codec.DFR, codec.NAK, codec.CONN, codec.ICONN):
            with self.assertRaises(codec.FrameError):  # built by the type constructor: DataSize -1
                codec.decode(written[f"other-{counted}"])
        establish = codec.ConnectMessage.decode(written["establish"])
        self.assertEqual((establish.opcode, establish.single_port, establish.answer_port, establish.string_id),
                         (14, 5012, 1234, b"10.1.2.3:2"))
        ack = codec.ConnectMessage.decode(written["establish-ack"])
        self.assertEqual((ack.opcode, ack.multicast_port, ack.multicast_address), (15, 5013, "239.1.2.3"))

    def test_the_board_reads_this_codecs_frames(self):
        rng = random.Random(46)
        frames = [codec.other(t, rng.randrange(-5, 1000), rng.randrange(1, 9), -1) for t in range(15)
                  if t not in codec.COUNTED]
        for _ in range(30):
            frames.append(codec.dfr(rng.randbytes(rng.randrange(0, 200)), rng.randrange(1, 50), rng.randrange(0, 99),
                                    rng.randrange(0, 9)))
            frames.append(codec.str_frame([rng.randrange(1, 1 << 31) for _ in range(rng.randrange(0, 6))] + [0],
                                          rng.choice([codec.INCLUDE, codec.EXCLUDE]), rng.randrange(1, 50),
                                          rng.randrange(0, 1 << 20), rng.choice([1500, 8000]), rng.randrange(1, 700),
                                          rng.randrange(0, 9)))
            frames.append(codec.nak([rng.randrange(-3, 5000) for _ in range(rng.randrange(0, 8))], rng.randrange(1, 9),
                                    rng.randrange(0, 9)))
            nodes = [NodeId([rng.randbytes(rng.randrange(0, 33)) for _ in range(rng.randrange(0, 9))],
                            id=rng.randrange(-1, 100), net=rng.randrange(0, 3), spare=rng.randrange(-9, 9))
                     for _ in range(rng.randrange(0, 3))]
            frames.append(codec.conn(nodes, rng.randrange(0, 9), rng.choice([codec.CONN, codec.ICONN])))
        ping = bytearray(codec.other(codec.PING, 1, -1, -1))
        ping[32:40] = bytes.fromhex("0000000700000009")
        frames.append(bytes(ping))
        frames.append(codec.dfr(b"abcd", 1, 2, 3)[:-1])  # claims more than arrived
        frames.append(codec.str_frame([], codec.INCLUDE, 1, 1, 1, 1, 1)[:40])
        frames.append(codec.header(codec.STR, 1, -1, 8, 0) + bytes(8))  # STR below its fixed bytes
        frames.append(codec.header(codec.NAK, 1, -1, -4, 0))

        board = run("read", stdin="".join(f"frame {f.hex()}\n" for f in frames)).splitlines()
        self.assertEqual(len(board), len(frames))
        for frame, line in zip(frames, board):
            with self.subTest(frame.hex()[:80]):
                self.assertEqual(line, describe(frame))

        messages = [codec.ConnectMessage(codec.ESTABLISH, 5012, "10.1.2.3", answer_port=1234, answer_address="10.1.2.3",
                                         string_id=b"10.1.2.3"),
                    codec.ConnectMessage(codec.ESTABLISH_ACK, 5012, "10.9.8.7", 5013, "239.192.0.1", version=3),
                    codec.ConnectMessage(codec.ESTABLISH, 1, "1.2.3.4", answer_port=65535, answer_address="4.3.2.1",
                                         string_id=b"x" * 32)]
        board = run("read", stdin="".join(f"connect {m.encode().hex()}\n" for m in messages)).splitlines()
        for message, line in zip(messages, board):
            self.assertEqual(line, f"connect {message.version} {message.opcode} {message.single_port} "
                                   f"{message.single_address} {message.multicast_port} {message.multicast_address} "
                                   f"{message.answer_port} {message.answer_address} {message.string_id.decode()}")


if __name__ == "__main__":
    TOOL = sys.argv.pop(1)
    unittest.main(verbosity=2)
