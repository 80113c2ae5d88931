"""A TCP peer that sends and reads a bulk stream at once (run with python3 -c)."""

# Both ends of a bulk run: sends COUNT seeded random bytes, reads until the
# end of the stream, prints the SHA-256 of each way. As a client it connects
# to HOST:PORT; as a server it accepts one connection there.
BULK = """
import hashlib, json, random, socket, sys, threading
role, host, port, count = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
if role == "server":
    server = socket.socket()
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind((host, port))
    server.listen(1)
    print("listening", flush=True)
    s, _ = server.accept()
else:
    s = socket.create_connection((host, port), timeout=60)
s.settimeout(300)
data = random.Random(7).randbytes(count)
def send():
    s.sendall(data)
    s.shutdown(socket.SHUT_WR)
sender = threading.Thread(target=send)
sender.start()
got = hashlib.sha256()
n = 0
while True:
    chunk = s.recv(65536)
    if not chunk:
        break
    got.update(chunk)
    n += len(chunk)
sender.join()
print(json.dumps({"sent": hashlib.sha256(data).hexdigest(), "got": got.hexdigest(), "bytes": n}), flush=True)
"""
