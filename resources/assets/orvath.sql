CREATE TABLE IF NOT EXISTS measurement (
    rid INTEGER,
    device TEXT,
    aw DOUBLE,
    mc_value DOUBLE,
    model_name TEXT,
    tsample TEXT,
    duration DOUBLE,
    user TEXT,
    calibration TEXT,
    sensor TEXT,
    mode TEXT,
    event TEXT,
    annotation TEXT,
    custom0 TEXT,
    custom1 TEXT,
    custom2 TEXT,
    custom3 TEXT,
    custom4 TEXT,
    custom5 TEXT,
    custom6 TEXT,
    custom7 TEXT,
    custom8 TEXT,
    custom9 TEXT,
    timestamp INTEGER,
    PRIMARY KEY (timestamp, device)
);

CREATE TABLE IF NOT EXISTS coldata (
    col_id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,
    name TEXT UNIQUE NOT NULL,
    type TEXT NULL DEFAULT '"text"',
    cellFmt TEXT NULL,
    size FLOAT NULL DEFAULT 10.8,
    format TEXT NULL,
    col_order INTEGER NULL DEFAULT '-1',
    can_edit INTEGER DEFAULT 2
);

CREATE TABLE IF NOT EXISTS rids (
    maxid INTEGER NOT NULL,
    sn TEXT,
    PRIMARY KEY (sn)
);

CREATE TABLE IF NOT EXISTS entries (
    row_id INTEGER NOT NULL,
    col_id INTEGER NOT NULL,
    value TEXT,
    PRIMARY KEY (row_id, col_id)
);

CREATE TABLE IF NOT EXISTS numericaxes (
    name TEXT PRIMARY KEY NULL,
    isEnabled INTEGER NULL DEFAULT '1',
    isPrimary INTEGER NULL DEFAULT '0'
);

CREATE TABLE IF NOT EXISTS customfield (
    name TEXT,
    type TEXT,
    id INTEGER PRIMARY KEY
);

CREATE TABLE IF NOT EXISTS hiddentimes (
    timestamp TEXT UNIQUE NOT NULL
);

CREATE TABLE IF NOT EXISTS model (
    name TEXT,
    equationType TEXT,
    created INTEGER,
    basis INTEGER,
    direction INTEGER,
    b0 DOUBLE,
    b1 DOUBLE,
    b2 DOUBLE,
    b3 DOUBLE,
    temp DOUBLE,
    c DOUBLE,
    c1 DOUBLE,
    kb DOUBLE,
    m0 DOUBLE,
    offset DOUBLE,
    PRIMARY KEY (name, equationType)
);

CREATE TABLE IF NOT EXISTS filter (
    name TEXT,
    filter TEXT,
    value TEXT,
    type TEXT,
    order_id INTEGER,
    PRIMARY KEY (name, order_id)
);

CREATE TABLE IF NOT EXISTS edits (
    timestamp INT,
    row_id INT,
    col_id INT,
    old_val TEXT,
    new_val TEXT,
    edit_by INT,
    extra TEXT
);

CREATE TABLE IF NOT EXISTS users (
    username VARCHAR(50) PRIMARY KEY,
    password VARCHAR(50),
    created_on INT,
    last_login INT,
    access_level INT
);
