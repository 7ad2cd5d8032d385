-- Operators with a question mark belong to the server.
select ('{"a":1}'::jsonb @? '$.a')::text;
select ('{"a":1}'::jsonb ?| array['a', 'b'])::text;
select ('{"a":1}'::jsonb ?& array['a'])::text;
select (point '(1,0)' ?- point '(2,0)')::text;
select (lseg '((0,0),(1,0))' ?-| lseg '((0,0),(0,1))')::text;
select (lseg '((0,0),(1,1))' ?|| lseg '((0,1),(1,2))')::text;
select (lseg '((0,0),(1,1))' ?# box '((0,0),(2,2))')::text;
select 1 where 2 >= 1;
